// Service advertising through the system's DNS-SD functions (Windows 10
// 1809 and later). They are looked up at run time, so the program still
// starts where dnsapi lacks them (older systems, wine).
#include <windows.h>
#include <windns.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mdns.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

namespace {

using namespace std::chrono_literals;

// DNS_REQUEST_PENDING, which mingw's headers lack: the call was taken and
// its completion callback will follow.
constexpr DWORD kRequestPending = 9506;

// How long the system gets to take or drop a registration.
constexpr auto kSettle = 5s;

struct DnsSd {
  decltype(&DnsServiceConstructInstance) construct = nullptr;
  decltype(&DnsServiceFreeInstance) free = nullptr;
  decltype(&DnsServiceRegister) registerService = nullptr;
  decltype(&DnsServiceDeRegister) deregister = nullptr;
  std::string missing;  // why not, when a function is absent
};

template <typename F>
void Find(HMODULE dll, const char* name, F& f, std::string& missing) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (!f && missing.empty()) missing = name;
}

const DnsSd& Functions() {
  static const DnsSd fns = [] {
    DnsSd d;
    HMODULE dll = LoadLibraryW(L"dnsapi.dll");
    if (!dll) {
      d.missing = "dnsapi.dll";
      return d;
    }
    Find(dll, "DnsServiceConstructInstance", d.construct, d.missing);
    Find(dll, "DnsServiceFreeInstance", d.free, d.missing);
    Find(dll, "DnsServiceRegister", d.registerService, d.missing);
    Find(dll, "DnsServiceDeRegister", d.deregister, d.missing);
    return d;
  }();
  return fns;
}

// Completion callbacks come on a system thread.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  DWORD status = 0;

  static VOID WINAPI OnDone(DWORD status, PVOID ctx, PDNS_SERVICE_INSTANCE instance) {
    auto* c = static_cast<Completion*>(ctx);
    if (instance) Functions().free(instance);
    {
      std::lock_guard lock(c->mu);
      c->done = true;
      c->status = status;
    }
    c->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kSettle, [this] { return done; });
  }
  void Reset() {
    std::lock_guard lock(mu);
    done = false;
  }
};

class DnsSdRegistration final : public MdnsRegistration {
 public:
  ~DnsSdRegistration() override {
    if (!instance_) return;
    if (registered_) {
      completion_.Reset();
      if (Functions().deregister(&request_, nullptr) == kRequestPending)
        completion_.Wait();  // the callback still points at this object
    }
    Functions().free(instance_);
  }
  bool Running() const override { return registered_; }
  /// The system has not answered yet and may still call back into this.
  bool Pending() const { return pending_; }

  Status Start(const DnsSdRecord& r) {
    std::wstring instance = win::Widen(r.instance), host = win::Widen(r.host);
    std::vector<std::wstring> keys, values;
    std::vector<PCWSTR> keyPtrs, valuePtrs;
    for (size_t i = 0; i < r.keys.size(); ++i) {
      keys.push_back(win::Widen(r.keys[i]));
      values.push_back(win::Widen(r.values[i]));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      keyPtrs.push_back(keys[i].c_str());
      valuePtrs.push_back(values[i].c_str());
    }
    IP4_ADDRESS ip;  // network byte order: the bytes as written
    std::memcpy(&ip, r.ipv4.data(), sizeof ip);
    instance_ = Functions().construct(instance.c_str(), host.c_str(), &ip, nullptr,
                                      WORD(r.port), 0, 0, DWORD(keys.size()), keyPtrs.data(),
                                      valuePtrs.data());
    if (!instance_) return Fail("dns-sd: cannot build the service instance");
    request_.Version = DNS_QUERY_REQUEST_VERSION1;
    request_.InterfaceIndex = 0;  // every interface
    request_.pServiceInstance = instance_;
    request_.pRegisterCompletionCallback = &Completion::OnDone;
    request_.pQueryContext = &completion_;
    DWORD rc = Functions().registerService(&request_, nullptr);
    if (rc != kRequestPending) return Fail("dns-sd: " + win::ErrorText(rc));
    if (!completion_.Wait()) {
      pending_ = true;
      return Fail("dns-sd: the system did not confirm the registration");
    }
    if (completion_.status != ERROR_SUCCESS)
      return Fail("dns-sd: " + win::ErrorText(completion_.status));
    registered_ = true;
    return {};
  }

 private:
  PDNS_SERVICE_INSTANCE instance_ = nullptr;
  DNS_SERVICE_REGISTER_REQUEST request_{};
  Completion completion_;
  bool registered_ = false;
  bool pending_ = false;
};

}  // namespace

Status MdnsAvailable() {
  const DnsSd& f = Functions();
  if (!f.missing.empty())
    return Fail("service advertising needs Windows 10 1809 or later (" + f.missing +
                " is missing); running without it");
  return {};
}

Result<std::unique_ptr<MdnsRegistration>> RegisterMdns(const MdnsService& service) {
  if (auto ok = MdnsAvailable(); !ok) return Fail(ok.error());
  auto record = DnsSdRecordFor(service);
  if (!record) return Fail(record.error());
  auto reg = std::make_unique<DnsSdRegistration>();
  if (auto started = reg->Start(*record); !started) {
    // A late answer would write into a freed object: keep it instead.
    if (reg->Pending()) (void)reg.release();
    return Fail(started.error());
  }
  return reg;
}

}  // namespace emberly::platform
