#pragma once
// Our stand-in relay service: a small single-threaded server that speaks the
// relay wire format, for tests and local online runs. Logins are not
// authenticated (the format carries no secret), so it binds loopback unless
// told otherwise.

#include "runtime/host/host_socket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct relm_standin_options {
    host_sockaddr4 bind = host_sockaddr4_loopback(36100);
    bool no_relay = false;     // logins do not offer relaying
    bool black_hole = false;   // member records name an address nothing answers from
    bool hints = false;        // members learn by 0xA7 that streams to the others go through the relay
    int ignore_type = -1;      // requests of this type get no answer
};

class relm_standin {
public:
    relm_standin();
    ~relm_standin();
    relm_standin(const relm_standin&) = delete;
    relm_standin& operator=(const relm_standin&) = delete;

    // Binds the TCP listener and the UDP socket of the same port number.
    bool start(const relm_standin_options& opt);
    uint16_t port() const { return port_; }
    // One round: waits up to timeout_ms for traffic and serves it.
    void step(int timeout_ms);
    // Connections now open (main connections and legs).
    size_t connections() const { return conns_.size(); }

private:
    struct conn;
    struct user;
    struct room;
    struct score;
    struct stream;

    void accept_all();
    void serve_udp();
    void read_conn(conn& c);
    void handle(conn& c, uint8_t type, uint32_t id, const uint8_t* p, size_t n);
    void handle_login(conn& c, uint32_t id, const uint8_t* p, size_t n);
    void handle_leg(conn& c, uint8_t type, const uint8_t* p, size_t n);
    void handle_room(conn& c, user& u, uint8_t type, uint32_t id, const uint8_t* p, size_t n);
    void handle_score(user& u, conn& c, uint8_t type, uint32_t id, const uint8_t* p, size_t n);
    void reply(conn& c, uint8_t type, uint32_t id, const std::vector<uint8_t>& payload);
    void push_to(uint32_t user_id, uint8_t type, const std::vector<uint8_t>& payload);
    void leave_room(user& u, bool kicked);
    void close_conn(uint32_t key);
    void flush(conn& c);
    user* user_of(uint32_t id);
    user* checked(uint32_t id, uint32_t token);
    host_sockaddr4 p2p_of(const user& u) const;
    std::vector<uint8_t> member_record(const room& r, uint16_t member_id) const;

    relm_standin_options opt_;
    int listener_ = -1;
    int udp_ = -1;
    uint16_t port_ = 0;
    uint32_t next_conn_ = 1, next_user_ = 1, next_stream_ = 1;
    uint64_t next_room_ = 1, next_date_ = 1700000000;
    std::map<uint32_t, std::unique_ptr<conn>> conns_;
    std::map<uint32_t, std::unique_ptr<user>> users_;
    std::map<uint64_t, std::unique_ptr<room>> rooms_;
    std::map<uint32_t, std::vector<score>> boards_;
    std::map<uint32_t, std::unique_ptr<stream>> streams_;
};

// Reads the options of the stand-in's command line; false (with a message in
// *error) for one it does not know.
bool relm_standin_parse_args(int argc, char** argv, relm_standin_options* opt, std::string* error);
