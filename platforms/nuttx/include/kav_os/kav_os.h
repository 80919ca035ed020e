#pragma once
// The operating system's interfaces, all of them.

#include <kav_os/fs.h>
#include <kav_os/irq.h>
#include <kav_os/kwork.h>
#include <kav_os/pthread.h>
#include <kav_os/sem.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
