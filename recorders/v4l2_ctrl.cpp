/*
 * Reads or writes one V4L2 control through VIDIOC_G_CTRL or VIDIOC_S_CTRL, reporting failure as a
 * negative errno.
 */
#include "v4l2_ctrl.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>

int v4l2_get_ctrl(int fd, unsigned id, int* value) {
  if (value == nullptr) return -EINVAL;
  v4l2_control c = {};
  c.id = id;
  if (ioctl(fd, VIDIOC_G_CTRL, &c) < 0) return -errno;
  *value = c.value;
  return 0;
}

int v4l2_set_ctrl(int fd, unsigned id, int* value) {
  if (value == nullptr) return -EINVAL;
  v4l2_control c = {};
  c.id = id;
  c.value = *value;
  if (ioctl(fd, VIDIOC_S_CTRL, &c) < 0) return -errno;
  *value = c.value;
  return 0;
}
