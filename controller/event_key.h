// The event key (enter): a short press asks the recorder for an event clip,
// a long press starts the touch calibration. Format dialogs and the voltage
// correction use the same key to confirm, so it acts only while none is open.
#pragma once

// Open dialogs: the four format questions and the voltage correction whose
// flag is neither 0 nor 4.
int Step_Process_M_E_Single_Button_Check();
// Evaluates and clears the enter key's release slot.
void Step_Process_E_Single_Button();
