// quillet-cli --rpc: the headless remote-control host. Takes the user's listener lock, reads
// the stored job list and settings, serves remote calls on the calling thread's message queue
// until Ctrl-C or a shutdown call, then stops the jobs and stores the list.
#pragma once

#include "cli/cli_options.h"
#include "cli/cli_runner.h"

// Returns the exit status (CliExit*).
int RunRpcHost(const TCliOptions& AOptions, TCliEnvironment& AEnv);

// quillet-cli --rpc-print-secret: prints the stored secret (made and stored when missing).
int PrintRpcSecret(TCliEnvironment& AEnv);
