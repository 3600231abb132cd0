// Display backlight and mixer volumes from the run tables.
#pragma once

void Set_Lcd_Backlight_Brightness(int on);
void Set_Lcd_Backlight_Brightness__9488(int on);
void Set_Lcd_Backlight_Brightness__ips(int on);
void Set_Lcd_Backlight_Off_Force();
void v3_Set_Cfg_T02_Audios_mic_vol();
void v3_Set_Cfg_T02_Audios_out_vol();
void v3_Set_Cfg_T02_Audios_out_vol_for_OnGps();
