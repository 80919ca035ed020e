#pragma once
// The shell's own commands, run in the shell's task.

#include <string>
#include <vector>

namespace kav::nsh
{

class Shell;

using OwnCommand = int (*)(Shell &shell, const std::vector<std::string> &argv);

// The command of that name, or null.
OwnCommand find_own_command(const std::string &name);

// Runs one of the shell's own commands as a task of its own, with the priority and stack of the
// `sh` row. With owns_stdout the task closes its standard output when done. 0 when started.
int run_in_background(const std::vector<std::string> &words, bool owns_stdout);

int cmd_test(Shell &shell, const std::vector<std::string> &argv);
int cmd_mount(Shell &shell, const std::vector<std::string> &argv);
int cmd_umount(Shell &shell, const std::vector<std::string> &argv);
int cmd_mkfatfs(Shell &shell, const std::vector<std::string> &argv);
int cmd_rm(Shell &shell, const std::vector<std::string> &argv);
int cmd_mv(Shell &shell, const std::vector<std::string> &argv);
int cmd_cp(Shell &shell, const std::vector<std::string> &argv);
int cmd_sercon(Shell &shell, const std::vector<std::string> &argv);
int cmd_serdis(Shell &shell, const std::vector<std::string> &argv);
int cmd_vbus(Shell &shell, const std::vector<std::string> &argv);

// The host folder of a registered block device.
bool block_device_dir(const std::string &device, std::string &host_dir);

} // namespace kav::nsh
