// SPDX-License-Identifier: Apache-2.0
#include "cups/scheduler.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/decimal.h"
#include "base/unique_fd.h"

namespace {

constexpr std::string_view system_socket = "/run/cups/cups.sock";

// A stopped scheduler still accepts connections (the kernel queues them);
// it is its answer that never comes. Each wait for it is this short, and
// goes on while the deadline allows.
constexpr double wait_step_s = 0.1;

double seconds_of(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return seconds_of(now);
}

// libcups is loaded by its soname only when a scheduler is there to tell:
// linking it would cost every run the start-up of some 30 libraries.
struct cups_api {
  decltype(&httpConnect2) connect;
  decltype(&httpClose) close;
  decltype(&httpSetTimeout) set_timeout;
  decltype(&httpAssembleURI) assemble_uri;
  decltype(&ippNewRequest) new_request;
  decltype(&ippAddString) add_string;
  decltype(&ippDelete) delete_ipp;
  decltype(&cupsDoRequest) do_request;
  decltype(&cupsLastError) last_error;
  decltype(&cupsLastErrorString) last_error_string;
  decltype(&ippErrorString) status_name;
  decltype(&cupsSetPasswordCB2) set_password_cb;
};

template <typename F>
bool bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(::dlsym(library, name));
  return *function != nullptr;
}

bool load_cups(cups_api* api, std::string* error) {
  void* library = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *error = ::dlerror();
    return false;
  }
  if (bind(library, "httpConnect2", &api->connect) && bind(library, "httpClose", &api->close) &&
      bind(library, "httpSetTimeout", &api->set_timeout) &&
      bind(library, "httpAssembleURI", &api->assemble_uri) &&
      bind(library, "ippNewRequest", &api->new_request) &&
      bind(library, "ippAddString", &api->add_string) &&
      bind(library, "ippDelete", &api->delete_ipp) &&
      bind(library, "cupsDoRequest", &api->do_request) &&
      bind(library, "cupsLastError", &api->last_error) &&
      bind(library, "cupsLastErrorString", &api->last_error_string) &&
      bind(library, "ippErrorString", &api->status_name) &&
      bind(library, "cupsSetPasswordCB2", &api->set_password_cb)) {
    return true;
  }
  *error = "libcups.so.2 lacks a function it should have";
  return false;
}

// Never a password prompt: root is let in over the local socket as it is.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

struct waiting {
  double deadline;
  bool gave_up = false;
};

// Called after each wait_step_s without an answer: wait on, or give up.
int wait_on(http_t*, void* data) {
  auto* state = static_cast<waiting*>(data);
  state->gave_up = monotonic_now() >= state->deadline;
  return state->gave_up ? 0 : 1;
}

struct connection_closer {
  decltype(&httpClose) close;
  void operator()(http_t* http) const { close(http); }
};

// One request about the queue; gives the status of the answer.
ipp_status_t ask(const cups_api& api, http_t* http, ipp_op_t operation, const char* resource,
                 const std::string& printer_uri) {
  ipp_t* request = api.new_request(operation);
  api.add_string(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printer_uri.c_str());
  if (operation == IPP_OP_GET_PRINTER_ATTRIBUTES) {
    api.add_string(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                   "printer-name");
  }
  api.delete_ipp(api.do_request(http, request, resource));  // frees the request
  return api.last_error();
}

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Why a connection to the socket fails, or 0; never waits. A listener
// whose queue of connections is full (a scheduler that hangs) gives EAGAIN,
// where a blocking connect would wait for ever.
int connect_error(const std::string& socket_path) {
  const unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
             ? 0
             : errno;
}

void pause_until(double deadline) {
  const double pause = std::min(wait_step_s, deadline - monotonic_now());
  if (pause <= 0) return;
  const timespec step{0, static_cast<long>(pause * 1e9)};
  ::nanosleep(&step, nullptr);
}

enum class reload_status {
  no_scheduler,  // nothing answers at the socket
  no_queue,      // the scheduler has no queue of that name: nothing asked
  reloaded,
  failed,     // it refused; error says why
  no_answer,  // it did not answer in time; error says so
};

struct reload_result {
  reload_status status = reload_status::no_scheduler;
  std::string error;
};

// When the wait for a run that started at run_start ends, in seconds of
// CLOCK_MONOTONIC.
double scheduler_deadline(const timespec& run_start) {
  return std::max(seconds_of(run_start) + scheduler_wait_s,
                  monotonic_now() + scheduler_least_wait_s);
}

reload_result reload_queue(const std::string& socket_path, std::string_view queue,
                           double deadline) {
  waiting state{deadline};
  const double allowed_s = deadline - monotonic_now();
  const auto no_answer = [&allowed_s] {
    return reload_result{reload_status::no_answer, "the scheduler did not answer within " +
                                                       fixed_one_decimal(allowed_s) + " seconds"};
  };
  cups_api api{};
  reload_result result;
  if (!load_cups(&api, &result.error)) {
    result.status = reload_status::failed;
    return result;
  }
  api.set_password_cb(no_password, nullptr);
  // A plain look first, until the deadline: on a listener whose queue is
  // full, some libcups versions give up at once, and others take the
  // refused connect for a connection and retry the request for ever.
  std::unique_ptr<http_t, connection_closer> http(nullptr, connection_closer{api.close});
  for (;;) {
    const int error = connect_error(socket_path);
    if (error == ECONNREFUSED || error == ENOENT) return result;  // nobody listens: none
    if (error != 0 && error != EAGAIN) {
      // Anything else kept it from being told, and libcups does not say what.
      result.status = reload_status::failed;
      result.error = std::strerror(error);
      return result;
    }
    if (error == 0) {
      http.reset(api.connect(socket_path.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                             static_cast<int>(std::max(0.0, deadline - monotonic_now()) * 1000),
                             nullptr));
      if (http) break;
    }
    if (monotonic_now() >= deadline) return no_answer();
    pause_until(deadline);
  }
  api.set_timeout(http.get(), wait_step_s, wait_on, &state);

  std::array<char, 1024> uri{};
  const std::string resource = "/printers/" + std::string(queue);
  if (api.assemble_uri(HTTP_URI_CODING_ALL, uri.data(), static_cast<int>(uri.size()), "ipp",
                       nullptr, "localhost", 0, resource.c_str()) < HTTP_URI_STATUS_OK) {
    result.status = reload_status::failed;
    result.error = "the queue's name makes no URI";
    return result;
  }
  const std::string printer_uri = uri.data();

  // Asked first: modifying a queue that does not exist would create it.
  ipp_status_t status = ask(api, http.get(), IPP_OP_GET_PRINTER_ATTRIBUTES, "/", printer_uri);
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    result.status = reload_status::no_queue;
    return result;
  }
  if (succeeded(status) && !state.gave_up) {
    status = ask(api, http.get(), IPP_OP_CUPS_ADD_MODIFY_PRINTER, "/admin/", printer_uri);
    if (succeeded(status) && !state.gave_up) {
      result.status = reload_status::reloaded;
      return result;
    }
  }
  // Past the deadline, whatever libcups made of it (it may hand back a
  // connection its first request then finds gone), it did not answer.
  if (state.gave_up || monotonic_now() >= deadline) return no_answer();
  // The scheduler's own words for its refusal, else the status's name.
  const char* words = api.last_error_string();
  result.status = reload_status::failed;
  result.error = words != nullptr && *words != '\0' ? words : api.status_name(status);
  return result;
}

}  // namespace

std::string scheduler_socket(const char* cups_server) {
  return cups_server != nullptr && cups_server[0] == '/' ? cups_server : std::string(system_socket);
}

scheduler_link find_scheduler(std::string_view socket, const timespec& run_start) {
  scheduler_link scheduler;
  scheduler.socket = socket;
  struct stat info {};
  scheduler.present = ::stat(scheduler.socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  scheduler.run_start = run_start;
  return scheduler;
}

timespec time_after_scheduler_cache() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec + 1, 0};
}

telling tell_scheduler(scheduler_link* scheduler, std::string_view queue) {
  if (!scheduler->present) return {};
  // One wait for a stopped scheduler, not one a queue.
  if (!scheduler->silence.empty()) return {false, scheduler->silence};
  const reload_result reload =
      reload_queue(scheduler->socket, queue, scheduler_deadline(scheduler->run_start));
  switch (reload.status) {
    case reload_status::no_scheduler:
    case reload_status::no_queue:
    case reload_status::reloaded:
      return {};
    case reload_status::no_answer:
      scheduler->silence = reload.error;
      break;
    case reload_status::failed:
      break;
  }
  return {false, reload.error};
}
