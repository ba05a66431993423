// hkserver under the Windows Service Control Manager: registering the
// service, removing it, and running as one.  The service runs the same
// server as the console does, with the options given when it was registered.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "key_server.h"

namespace hk::server {

enum class ServiceAction { kNone, kInstall, kRemove, kRun };

struct ServiceCommand {
    ServiceAction action = ServiceAction::kNone;
    std::string name = "hkserver";  // the service's name (--service-name)
    // --if-ours with --remove-service (the kit's uninstall): a missing
    // service, or one that another hkserver.exe runs, is left as it is and
    // is no failure.
    bool if_ours = false;
};

// Takes --install-service, --remove-service, --service, --if-ours and
// --service-name NAME out of argv and returns the server's own options, the
// program name first.  false with *error set for a misused service option.
bool TakeServiceOptions(int argc, char** argv, ServiceCommand* command, std::vector<char*>* rest, std::string* error);

// Carries out the command once the server's options have been read:
//   kInstall  registers the service to start with the machine, its command
//             line the server's options (server_args, program name first);
//   kRemove   stops the service if it runs and removes it, when its
//             registered program is this very hkserver.exe;
//   kRun      (the command line the service was registered with) runs under
//             the Service Control Manager: `serve` runs the server, whose
//             log goes to the service's log file; stop and shutdown end it
//             the way SIGTERM does.
// Returns the process exit code.
int RunServiceCommand(const ServiceCommand& command,
                      const std::vector<char*>& server_args,
                      ServerOptions* options,
                      const std::function<int()>& serve);

}  // namespace hk::server
