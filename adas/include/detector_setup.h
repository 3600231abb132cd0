// Hand-out of the cascades to the detectors and release of the buffers the
// stages own.
#pragma once

void InitialDetectors();
void InitialDayCarDetectors();
void InitialNightCarDetectors();
void InitialPlateDetectors();

void ReleaseCar();
void ReleasePlate();
void ReleaseLane();
void ReleaseWarn();
