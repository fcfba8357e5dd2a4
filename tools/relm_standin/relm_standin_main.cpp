// relm_standin: our stand-in relay service, for tests and local online runs.
//   relm_standin [--port N] [--bind A.B.C.D] [--no-relay] [--black-hole] [--hints] [--ignore TYPE]
// --port 0 takes a free port and prints it. Test switches: --no-relay offers
// no relaying at login, --black-hole names an address nothing answers from in
// member records, --hints pushes 0xA7 relay hints between room members,
// --ignore leaves requests of one type unanswered.
#include "runtime/host/host_log.h"
#include "tools/relm_standin/relm_standin.h"

#include <string>

namespace {

constexpr host_log_channel k_log_standin{"relm_standin", host_log_stream::out};

} // namespace

int main(int argc, char** argv)
{
    relm_standin_options opt;
    std::string error;
    if (!relm_standin_parse_args(argc, argv, &opt, &error)) {
        host_log(k_log_standin, "%s\n", error.c_str());
        host_log_flush(host_log_stream::out);
        return 2;
    }
    relm_standin server;
    if (!server.start(opt)) {
        host_log(k_log_standin, "cannot listen on %u.%u.%u.%u:%u\n", opt.bind.ip[0], opt.bind.ip[1], opt.bind.ip[2],
                 opt.bind.ip[3], opt.bind.port);
        host_log_flush(host_log_stream::out);
        return 1;
    }
    host_log(k_log_standin,
             "logins are unauthenticated: anyone who reaches this port may sign in under any online ID\n");
    host_log(k_log_standin, "listening on %u.%u.%u.%u:%u\n", opt.bind.ip[0], opt.bind.ip[1], opt.bind.ip[2],
             opt.bind.ip[3], server.port());
    host_log_flush(host_log_stream::out);
    for (;;)
        server.step(1000);
}
