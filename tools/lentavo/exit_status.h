// Exit statuses of lentavo, as sox uses them.
#pragma once

enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 1,       // bad options or operands; nothing was done
    kExitFileFailed = 2,  // an input or output failed
};
