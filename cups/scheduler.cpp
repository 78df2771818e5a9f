// SPDX-License-Identifier: Apache-2.0
#include "cups/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/decimal.h"
#include "base/unique_fd.h"
#include "cups/ipp_message.h"

namespace {

constexpr std::string_view system_socket = "/run/cups/cups.sock";
constexpr std::string_view system_cups_state = "/run/cups";

// A stopped scheduler still accepts connections (the kernel queues them);
// it is its answer that never comes. A listener whose queue of connections
// is full (a scheduler that hangs) refuses them with EAGAIN: tried again
// this often while the deadline allows.
constexpr double wait_step_s = 0.1;

constexpr std::string_view closed_connection = "the scheduler closed the connection";

// An answer about one queue is a few hundred bytes; more is not ours.
constexpr std::size_t largest_answer = 1 << 20;

double seconds_of(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return seconds_of(now);
}

int milliseconds_until(double deadline) {
  return static_cast<int>(std::max(0.0, deadline - monotonic_now()) * 1000) + 1;
}

void pause_until(double deadline) {
  const double pause = std::min(wait_step_s, deadline - monotonic_now());
  if (pause <= 0) return;
  const timespec step{0, static_cast<long>(pause * 1e9)};
  ::nanosleep(&step, nullptr);
}

enum class exchange_status {
  answered,
  no_scheduler,  // nothing listens at the socket
  no_answer,     // nothing came by the deadline
  closed,        // the scheduler closed the connection before it answered
  failed,        // the system kept it from being asked: error holds errno
};

struct exchange_result {
  exchange_status status = exchange_status::no_scheduler;
  int error = 0;
  std::string answer;
};

// A connection to the socket, waited for until the deadline; never blocks.
exchange_status connect_by(const std::string& socket_path, double deadline, unique_fd* fd,
                           int* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  for (;;) {
    *fd = unique_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!*fd) {
      *error = errno;
      return exchange_status::failed;
    }
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return exchange_status::answered;
    }
    *error = errno;
    if (*error == ECONNREFUSED || *error == ENOENT) return exchange_status::no_scheduler;
    if (*error != EAGAIN) return exchange_status::failed;
    if (monotonic_now() >= deadline) return exchange_status::no_answer;
    pause_until(deadline);
  }
}

// Waits until fd is ready for events or the deadline passes.
exchange_status ready_by(int fd, short events, double deadline, int* error) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return exchange_status::answered;
    if (ready < 0 && errno != EINTR) {
      *error = errno;
      return exchange_status::failed;
    }
    if (monotonic_now() >= deadline) return exchange_status::no_answer;
  }
}

// After a send or recv that moved nothing: waits for the socket to be
// ready again, or says why not.
exchange_status after_would_block(int fd, short events, double deadline, int* error) {
  if (errno != EAGAIN && errno != EINTR) {
    *error = errno;
    return exchange_status::failed;
  }
  return ready_by(fd, events, deadline, error);
}

// Sends one request on the connection and reads its whole answer: as long
// as it says, or until the scheduler closes the connection.
exchange_result exchange(int fd, const std::string& request, double deadline) {
  exchange_result result;
  result.status = exchange_status::answered;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count >= 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    result.status = after_would_block(fd, POLLOUT, deadline, &result.error);
    if (result.status != exchange_status::answered) return result;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (count == 0) {
      if (result.answer.empty()) result.status = exchange_status::closed;
      return result;
    }
    if (count > 0) {
      result.answer.append(buffer.data(), static_cast<std::size_t>(count));
      if (result.answer.size() > largest_answer || answer_is_whole(result.answer)) return result;
      continue;
    }
    result.status = after_would_block(fd, POLLIN, deadline, &result.error);
    if (result.status != exchange_status::answered) return result;
  }
}

enum class reload_status {
  no_queue,  // the scheduler has no queue of that name: nothing asked
  reloaded,
  failed,     // it refused; error says why
  no_answer,  // it did not answer in time, or closed the connection; error says so
};

struct reload_result {
  reload_status status = reload_status::failed;
  std::string error;
};

// When the wait for a run that started at run_start ends, in seconds of
// CLOCK_MONOTONIC.
double scheduler_deadline(const timespec& run_start) {
  return std::max(seconds_of(run_start) + scheduler_wait_s,
                  monotonic_now() + scheduler_least_wait_s);
}

std::string no_answer_within(double allowed_s) {
  return "the scheduler did not answer within " + fixed_one_decimal(allowed_s) + " seconds";
}

// The name the scheduler checks against the socket's peer credentials.
std::string user_name() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::string();
}

// Only a scheduler that runs as root is given root's certificate.
bool peer_is_root(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
}

// The scheduler's root certificate, hex digits on one line; empty when it
// cannot be read or is not one (it goes into a header).
std::string root_certificate(const std::string& path) {
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  std::array<char, 128> text{};
  ssize_t size = -1;
  while (fd && (size = ::read(fd.get(), text.data(), text.size())) < 0 && errno == EINTR) {
  }
  if (size <= 0) return {};
  std::string_view certificate(text.data(), static_cast<std::size_t>(size));
  while (certificate.ends_with('\n') || certificate.ends_with('\r')) certificate.remove_suffix(1);
  const bool hex = std::all_of(certificate.begin(), certificate.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex || certificate.empty() || static_cast<std::size_t>(size) == text.size()) return {};
  return std::string(certificate);
}

credentials credentials_of(const scheduler_link& scheduler) {
  if (scheduler.certificate.empty()) {
    return {auth_scheme::peer_credentials, scheduler.user, {}};
  }
  return {auth_scheme::local_certificate, scheduler.user, scheduler.certificate};
}

// One request about the queue, and its answer.
struct asked_result {
  exchange_status status = exchange_status::failed;
  std::string error;  // strerror when failed
  scheduler_answer answer;
};

asked_result ask(scheduler_link* scheduler, ipp_operation operation, std::string_view queue,
                 double deadline) {
  const exchange_result asked =
      exchange(scheduler->connection.get(),
               ipp_request(operation, printer_uri_of(queue), credentials_of(*scheduler)), deadline);
  asked_result result{asked.status, {}, {}};
  if (asked.status == exchange_status::failed) result.error = std::strerror(asked.error);
  if (asked.status != exchange_status::answered) return result;
  result.answer = read_answer(asked.answer);
  if (result.answer.connection == connection_after::closed) {
    scheduler->silence = std::string(closed_connection);
  }
  return result;
}

// What a request that got no answer comes to, in the run's words: no_answer
// when the scheduler did not answer by the deadline (allowed_s from when it
// was asked) or closed the connection; failed when the system kept it from
// being asked.
reload_result unanswered(const asked_result& asked, double allowed_s) {
  switch (asked.status) {
    case exchange_status::no_answer:
      return {reload_status::no_answer, no_answer_within(allowed_s)};
    case exchange_status::closed:
    case exchange_status::no_scheduler:
      return {reload_status::no_answer, std::string(closed_connection)};
    case exchange_status::answered:
    case exchange_status::failed:
      break;
  }
  return {reload_status::failed, asked.error};
}

reload_result reload_queue(scheduler_link* scheduler, std::string_view queue, double deadline) {
  const double allowed_s = deadline - monotonic_now();
  // Asked first: modifying a queue that does not exist would create it.
  for (const ipp_operation operation :
       {ipp_operation::get_printer_attributes, ipp_operation::cups_add_modify_printer}) {
    const asked_result asked = ask(scheduler, operation, queue, deadline);
    if (asked.status != exchange_status::answered) return unanswered(asked, allowed_s);
    const scheduler_answer& answer = asked.answer;
    if (answer.shape == answer_shape::ipp && answer.ipp_status == ipp_not_found &&
        operation == ipp_operation::get_printer_attributes) {
      return {reload_status::no_queue, {}};
    }
    if (answer.shape != answer_shape::ipp || !ipp_succeeded(answer.ipp_status)) {
      return {reload_status::failed, refusal_words(answer)};
    }
    if (!scheduler->silence.empty() && operation == ipp_operation::get_printer_attributes) {
      return {reload_status::no_answer, scheduler->silence};
    }
  }
  return {reload_status::reloaded, {}};
}

}  // namespace

scheduler_place scheduler_place_of(const char* cups_server, const char* cups_statedir) {
  scheduler_place place;
  if (cups_server != nullptr && cups_server[0] == '/') {
    place.socket = cups_server;
    place.origin = socket_origin::cups_server;
  } else {
    place.socket = system_socket;
  }
  place.root_certificate =
      std::string(cups_statedir != nullptr && cups_statedir[0] != '\0' ? cups_statedir
                                                                       : system_cups_state) +
      "/certs/0";
  return place;
}

scheduler_link connect_scheduler(const scheduler_place& place, const timespec& run_start) {
  scheduler_link scheduler;
  scheduler.place = place;
  scheduler.run_start = run_start;
  struct stat info {};
  if (::stat(place.socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return scheduler;
  const double deadline = scheduler_deadline(run_start);
  int error = 0;
  switch (connect_by(place.socket, deadline, &scheduler.connection, &error)) {
    case exchange_status::answered:
      break;
    case exchange_status::no_scheduler:
    case exchange_status::closed:
      return scheduler;
    case exchange_status::no_answer:
      scheduler.state = link_state::not_asked;
      scheduler.silence = no_answer_within(deadline - seconds_of(run_start));
      return scheduler;
    case exchange_status::failed:
      scheduler.state = link_state::not_asked;
      scheduler.silence = std::strerror(error);
      return scheduler;
  }
  scheduler.state = link_state::connected;
  scheduler.user = user_name();
  if (::geteuid() == 0 && peer_is_root(scheduler.connection.get())) {
    scheduler.certificate = root_certificate(place.root_certificate);
  }
  return scheduler;
}

std::string unheard_line(const scheduler_link& scheduler) {
  if (scheduler.state != link_state::no_scheduler ||
      scheduler.place.origin != socket_origin::cups_server) {
    return {};
  }
  return "No scheduler was told of the new PPD: nothing listens at " + scheduler.place.socket +
         ", the socket that CUPS_SERVER names";
}

timespec time_after_scheduler_cache(scheduler_link* scheduler, std::string_view queue) {
  // Whatever its answer says of the queue, it was given after the load.
  if (scheduler != nullptr && scheduler->state == link_state::connected &&
      scheduler->silence.empty()) {
    const double deadline = scheduler_deadline(scheduler->run_start);
    const double allowed_s = deadline - monotonic_now();
    const asked_result asked =
        ask(scheduler, ipp_operation::get_printer_attributes, queue, deadline);
    if (asked.status != exchange_status::answered) {
      const reload_result why = unanswered(asked, allowed_s);
      if (why.status == reload_status::no_answer) scheduler->silence = why.error;
    }
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec + 1, 0};
}

telling tell_scheduler(scheduler_link* scheduler, std::string_view queue) {
  switch (scheduler->state) {
    case link_state::no_scheduler:
      return {};
    case link_state::not_asked:
    case link_state::connected:
      break;
  }
  // One wait for a stopped scheduler, not one a queue.
  if (!scheduler->silence.empty()) return {false, scheduler->silence};
  const reload_result reload =
      reload_queue(scheduler, queue, scheduler_deadline(scheduler->run_start));
  switch (reload.status) {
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
