// The fitted rear camera's picture height as kept in /data/runs/rear_camera_type.
#pragma once

// 720 or 1080, also stored in rear_type_res; a missing or unknown file is
// rewritten as "720p30". One-channel models always give 720.
int Check_Rear_Camera_Type_from_runs_file();
