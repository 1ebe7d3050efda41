// Orders the ticker's posts against the end of a job: a tick that read a running count reaches
// the queue before the job's closing UM_PROGRESS(.., 0), never after it, so the Tracks pane
// cannot be left showing a job that has ended.
#pragma once

#include <mutex>

std::mutex& TickerPostLock();
