#include "cli/rpc_run.h"

#include <syslog.h>

#include <chrono>
#include <exception>

#include "engine/foundation/utils.h"
#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "platform/messages/message_queue.h"
#include "rpc/job_list_owner.h"
#include "rpc/rpc_host.h"
#include "rpc/rpc_secret.h"

namespace {

using TClock = std::chrono::steady_clock;

// How long the jobs may take to stop at the end before the list is stored regardless.
constexpr auto StopAllowance = std::chrono::seconds(10);
// Time left for the answer to a shutdown call to go out before the listener closes.
constexpr auto AnswerAllowance = std::chrono::milliseconds(300);

std::string Secret(const TCliOptions& AOptions, const TCliEnvironment& AEnv) {
  if (!AOptions.RpcSecretFile.empty()) return RpcSecretFromFile(AOptions.RpcSecretFile);
  const std::string fromEnv = AEnv.GetEnv ? AEnv.GetEnv("QUILLET_RPC_SECRET") : std::string();
  if (!fromEnv.empty()) return fromEnv;
  return LoadOrCreateRpcSecret();
}

// Listening beyond loopback without TLS: said on standard error and in the system log, so
// it is seen at the start and found later.
void WarnListenAll(std::FILE* AErr, int APort) {
  const std::string warning =
      "WARNING: the remote control listens on every address (port " + std::to_string(APort) +
      ") without TLS: the secret and every call cross the network in the clear, readable and "
      "replayable by anyone on the path. Listen on loopback and put a TLS-terminating reverse "
      "proxy in front of it to reach it from other machines.";
  std::fprintf(AErr, "quillet-cli: %s\n", warning.c_str());
  std::fflush(AErr);
  ::openlog("quillet-cli", LOG_PID, LOG_USER);
  ::syslog(LOG_WARNING, "%s", warning.c_str());
  ::closelog();
}

}  // namespace

int RunRpcHost(const TCliOptions& AOptions, TCliEnvironment& AEnv) {
  // The host serves and stores the per-user job list: never while the window or another host
  // has it in memory.
  TJobListOwner owner;
  std::string why;
  if (!owner.Acquire(TJobListOwnerKind::Headless, why)) {
    std::fprintf(AEnv.Err, "quillet-cli: %s\n", why.c_str());
    return CliExitFailed;
  }
  TRpcHostConfig config;
  config.Server.Port = AOptions.RpcPort;
  if (AOptions.RpcListenAll) config.Server.Address = "0.0.0.0";
  config.Server.AllowedOrigins = AOptions.RpcAllowOrigins;
  config.AllowedFolders = AOptions.RpcAllowDirs;
  try {
    config.Server.Secret = Secret(AOptions, AEnv);
  } catch (const std::exception& e) {
    std::fprintf(AEnv.Err, "quillet-cli: %s\n", e.what());
    return CliExitFailed;
  }

  auto* downLoader = new TclMultiDownLoader(nullptr);
  TclMultiDownLoader& dl = *downLoader;
  dl.SetLocalFolder(AEnv.DefaultOutputFolder);
  ApplyFrontEndProfile(dl);
  ReadRegistry(&dl, QuilletRegistryPath);
  TStoredJobCounts stored = StoredJobCounts(&dl);
  if (!AOptions.OutputFolder.empty()) dl.SetLocalFolder(AOptions.OutputFolder);
  if (AOptions.MaxJobs) dl.SetMaxStartedItems(*AOptions.MaxJobs);
  if (AOptions.LimitRate) dl.SetJobSpeedLimit(*AOptions.LimitRate);
  if (AOptions.MaxOverallRate) dl.SetSpeedLimit(*AOptions.MaxOverallRate);
  // A caller cannot answer a question: an existing file is kept and the download saved
  // beside it under a free name.
  dl.SetOnFileExists([](TclMultiDownLoader*, const std::string& AFileName, std::string& ANewName,
                        TclFileExistsAction& AAction) {
    AAction = faRename;
    ANewName = FreeFileName(AFileName);
  });
  const auto save = [&] {
    try {
      WriteRegistryKeepingNewJobs(&dl, QuilletRegistryPath, stored);
      stored = StoredJobCounts(&dl);
      return true;
    } catch (const std::exception& e) {
      std::fprintf(AEnv.Err, "quillet-cli: cannot store the job list: %s\n", e.what());
      return false;
    }
  };

  int status = CliExitOk;
  {
    TRpcHost host(&dl, config);
    host.SetOnSaveSession(save);
    try {
      host.Start();
    } catch (const std::exception& e) {
      std::fprintf(AEnv.Err, "quillet-cli: %s\n", e.what());
      TComponent::Free(downLoader);
      return CliExitFailed;
    }
    owner.SetPort(host.Port());
    std::fprintf(AEnv.Out, "quillet-cli: remote control on http://%s:%d/jsonrpc\n",
                 config.Server.Address.c_str(), host.Port());
    if (AOptions.RpcListenAll) WarnListenAll(AEnv.Err, host.Port());
    if (AOptions.RpcSecretFile.empty() &&
        (!AEnv.GetEnv || AEnv.GetEnv("QUILLET_RPC_SECRET").empty()))
      std::fprintf(AEnv.Out, "quillet-cli: the secret is the stored one (--rpc-print-secret)\n");
    std::fflush(AEnv.Out);

    const auto stopRequested = [&] {
      return (AEnv.StopRequested && AEnv.StopRequested->load()) || host.ShutdownRequested();
    };
    while (!stopRequested()) {
      WaitMessage(100);
      ProcessMessages();
      host.Serve();
    }
    if (AEnv.StopRequested && AEnv.StopRequested->load()) status = CliExitInterrupted;
    std::fprintf(AEnv.Err, "quillet-cli: stopping the remote control...\n");
    dl.Stop(nullptr);
    const auto begin = TClock::now();
    while ((dl.IsBusy() && TClock::now() - begin < StopAllowance) ||
           TClock::now() - begin < AnswerAllowance) {
      WaitMessage(50);
      ProcessMessages();
      host.Serve();
    }
  }
  if (!save()) status = CliExitFailed;
  TComponent::Free(downLoader);
  return status;
}

int PrintRpcSecret(TCliEnvironment& AEnv) {
  std::fprintf(AEnv.Out, "%s\n", LoadOrCreateRpcSecret().c_str());
  return CliExitOk;
}
