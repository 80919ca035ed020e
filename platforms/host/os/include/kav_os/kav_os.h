#pragma once
// The stand-in operating system, all of it.

#include <kav_os/fs.h>
#include <kav_os/irq.h>
#include <kav_os/kwork.h>
#include <kav_os/pthread.h>
#include <kav_os/sem.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
