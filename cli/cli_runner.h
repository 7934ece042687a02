// The command-line front end's run: builds a download manager from the options, adds one
// job per link, serves the engine's message queue on the calling thread until every job has
// ended, and reports. Runs on the thread that calls it (the engine's base thread).
//
// The stored job list is the one the window keeps (per user): --list prints it, --add appends
// to it, --run-saved downloads it with the stored settings. A plain run never touches the
// store, except that --save-settings stores the settings given as options (not the links).
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/cli_options.h"

struct TCliEnvironment {
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  bool Terminal = false;  // Out is a terminal: live progress lines
  // Environment lookup (QUILLET_PASSWORD, QUILLET_PROXY_PASSWORD).
  std::function<std::string(const char* AName)> GetEnv;
  // Asks for a password on the terminal; false when there is none to ask.
  std::function<bool(const std::string& APrompt, std::string& AAnswer)> AskPassword;
  // Set (for instance by a SIGINT handler) to stop every job; checked a few times a second.
  std::atomic<bool>* StopRequested = nullptr;
  // Output folder when -d is not given and nothing is stored.
  std::string DefaultOutputFolder;
  // The folder -O saves into when -d is not given (the process's current folder).
  std::string CurrentFolder;
};

// Runs the command and returns the exit status (CliExit*).
int RunCli(const TCliOptions& AOptions, TCliEnvironment& AEnv);
