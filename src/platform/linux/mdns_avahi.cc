// Registrations through the Avahi daemon: one D-Bus client per
// registration, served by a poll thread of its own. The daemon answers the
// queries; closing the client withdraws every record it added.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/strings.h"
#include "platform/mdns.h"

namespace emberly::platform {

namespace {

using namespace std::chrono_literals;

// How long the daemon gets to take the host name and the service.
constexpr auto kSettle = 5s;

std::string AvahiMessage(int err) {
  return "avahi: " + str::LowerFirst(avahi_strerror(err));
}

class AvahiRegistration final : public MdnsRegistration {
 public:
  ~AvahiRegistration() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // Frees the entry group too; the daemon drops its records.
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  bool Running() const override {
    std::lock_guard lock(mu_);
    return !failed_;
  }

  Status Start(const MdnsService& s) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return Fail("avahi: cannot create a poll thread");
    int err = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiRegistration::OnClient, this, &err);
    if (client_ == nullptr) return Fail(AvahiMessage(err));
    if (avahi_threaded_poll_start(poll_) < 0) return Fail("avahi: cannot start the poll thread");

    // The daemon takes new records only once its own host name stands.
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, kSettle, [this] {
            return clientState_ == AVAHI_CLIENT_S_RUNNING || clientState_ == AVAHI_CLIENT_FAILURE;
          }))
        return Fail("avahi: the daemon is not ready");
      if (clientState_ == AVAHI_CLIENT_FAILURE) return Fail(AvahiMessage(clientErr_));
    }

    avahi_threaded_poll_lock(poll_);
    Status added = Add(s);
    avahi_threaded_poll_unlock(poll_);
    if (!added) return added;

    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kSettle, [this] {
      return groupState_ == AVAHI_ENTRY_GROUP_ESTABLISHED ||
             groupState_ == AVAHI_ENTRY_GROUP_COLLISION || groupState_ == AVAHI_ENTRY_GROUP_FAILURE ||
             clientState_ == AVAHI_CLIENT_FAILURE;
    });
    if (groupState_ == AVAHI_ENTRY_GROUP_COLLISION)
      return Fail("avahi: " + s.host + ".local or the service name is taken on the network");
    if (groupState_ == AVAHI_ENTRY_GROUP_FAILURE || clientState_ == AVAHI_CLIENT_FAILURE)
      return Fail(AvahiMessage(avahi_client_errno(client_)));
    // Still probing after the wait: the daemon finishes on its own.
    return {};
  }

 private:
  // Runs with the poll lock held.
  Status Add(const MdnsService& s) {
    group_ = avahi_entry_group_new(client_, &AvahiRegistration::OnGroup, this);
    if (group_ == nullptr) return Fail(AvahiMessage(avahi_client_errno(client_)));
    std::string host = s.host + ".local";
    std::vector<AvahiIfIndex> ifaces(s.interfaces.begin(), s.interfaces.end());
    if (ifaces.empty()) ifaces.push_back(AVAHI_IF_UNSPEC);

    AvahiStringList* txt = nullptr;
    for (auto it = s.txt.rbegin(); it != s.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    int err = 0;
    for (AvahiIfIndex i : ifaces) {
      err = avahi_entry_group_add_service_strlst(group_, i, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 s.instance.c_str(), s.type.c_str(), s.domain.c_str(),
                                                 host.c_str(), uint16_t(s.port), txt);
      if (err < 0) break;
      for (const auto& text : s.addresses) {
        AvahiAddress addr;
        if (avahi_address_parse(text.c_str(), AVAHI_PROTO_INET, &addr) == nullptr) {
          avahi_string_list_free(txt);
          return Fail("avahi: bad address " + text);
        }
        // No reverse entry: the daemon already answers for its own
        // addresses under the machine's name.
        err = avahi_entry_group_add_address(group_, i, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                            host.c_str(), &addr);
        if (err < 0) break;
      }
      if (err < 0) break;
    }
    avahi_string_list_free(txt);
    if (err < 0) return Fail(AvahiMessage(err));
    err = avahi_entry_group_commit(group_);
    if (err < 0) return Fail(AvahiMessage(err));
    return {};
  }

  static void OnClient(AvahiClient* c, AvahiClientState state, void* self) {
    auto* r = static_cast<AvahiRegistration*>(self);
    std::lock_guard lock(r->mu_);
    r->clientState_ = state;
    if (state == AVAHI_CLIENT_FAILURE) {
      r->clientErr_ = avahi_client_errno(c);
      r->failed_ = true;
    }
    r->cv_.notify_all();
  }

  static void OnGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    auto* r = static_cast<AvahiRegistration*>(self);
    std::lock_guard lock(r->mu_);
    r->groupState_ = state;
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) r->failed_ = true;
    r->cv_.notify_all();
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;  // owned by client_

  mutable std::mutex mu_;  // guards the states; callbacks run on the poll thread
  std::condition_variable cv_;
  AvahiClientState clientState_ = AVAHI_CLIENT_CONNECTING;
  int clientErr_ = 0;
  AvahiEntryGroupState groupState_ = AVAHI_ENTRY_GROUP_UNCOMMITED;
  bool failed_ = false;
};

}  // namespace

Result<std::unique_ptr<MdnsRegistration>> RegisterMdns(const MdnsService& service) {
  auto r = std::make_unique<AvahiRegistration>();
  if (auto ok = r->Start(service); !ok) return Fail(ok.error());
  return std::unique_ptr<MdnsRegistration>(std::move(r));
}

// A missing daemon shows at registration, and may come up later.
Status MdnsAvailable() { return {}; }

}  // namespace emberly::platform
