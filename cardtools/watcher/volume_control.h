// Volume control: formatter, mount, lazy unmount and the mount check. Every
// action is one program started with an argument list (no shell) through
// the command runner; the call waits for it.
#pragma once

// Runs the first of /sbin/mkfs.<type>, /usr/sbin/mkfs.<type>,
// /system/bin/mkfs.<type> that exists with the device and the options split
// at every single blank. 0 on a successful exit, else -1.
int volume_format(const char* device, const char* type, const char* options);

// 1 when the device node (or the daemon named, such as "plix.fuse") is in
// the mount table and its mount point exists, 0 when not, -1 when the table
// cannot be read or parsed.
int volume_is_mounted(const char* name);

// Type "plix": starts /system/bin/plix.fuse [-o options] <mount point>.
// Any other type: /bin/mount -t <type> [-o options] <device> <mount point>.
// Options "defaults" or empty pass no "-o". 0 on a successful exit, else -1.
int volume_mount(const char* device, const char* mount_point, const char* type, const char* options);

// /bin/umount -l <mount point>; -1 only when it cannot be started.
int volume_unmount(const char* device, const char* mount_point);
