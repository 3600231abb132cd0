// One V4L2 control of a capture device, for the recording programs.
#pragma once

// VIDIOC_G_CTRL / VIDIOC_S_CTRL of control `id`: 0 with the control's value
// in *value, -EINVAL for a null value, or the negative errno of the call.
int v4l2_get_ctrl(int fd, unsigned id, int* value);
int v4l2_set_ctrl(int fd, unsigned id, int* value);
