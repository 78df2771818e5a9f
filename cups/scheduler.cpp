// SPDX-License-Identifier: Apache-2.0
#include "cups/scheduler.h"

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

// A stopped scheduler still accepts connections (the kernel queues them);
// it is its answer that never comes. A listener whose queue of connections
// is full (a scheduler that hangs) refuses them with EAGAIN: tried again
// this often while the deadline allows.
constexpr double wait_step_s = 0.1;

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

// Sends one request on a connection of its own and reads the whole answer:
// as long as it says, or until the scheduler closes the connection.
exchange_result exchange(const std::string& socket_path, const std::string& request,
                         double deadline) {
  exchange_result result;
  unique_fd fd;
  result.status = connect_by(socket_path, deadline, &fd, &result.error);
  if (result.status != exchange_status::answered) return result;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t count =
        ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count >= 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    result.status = after_would_block(fd.get(), POLLOUT, deadline, &result.error);
    if (result.status != exchange_status::answered) return result;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (count == 0) return result;
    if (count > 0) {
      result.answer.append(buffer.data(), static_cast<std::size_t>(count));
      if (result.answer.size() > largest_answer || answer_is_whole(result.answer)) return result;
      continue;
    }
    result.status = after_would_block(fd.get(), POLLIN, deadline, &result.error);
    if (result.status != exchange_status::answered) return result;
  }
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

// The name the scheduler checks against the socket's peer credentials.
std::string user_name() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::string();
}

reload_result reload_queue(const std::string& socket_path, std::string_view queue,
                           double deadline) {
  const double allowed_s = deadline - monotonic_now();
  const std::string printer_uri = printer_uri_of(queue);
  const std::string user = user_name();
  // Asked first: modifying a queue that does not exist would create it.
  for (const ipp_operation operation :
       {ipp_operation::get_printer_attributes, ipp_operation::cups_add_modify_printer}) {
    const exchange_result asked =
        exchange(socket_path, ipp_request(operation, printer_uri, user), deadline);
    switch (asked.status) {
      case exchange_status::answered:
        break;
      case exchange_status::no_scheduler:
        return {};
      case exchange_status::no_answer:
        return {reload_status::no_answer,
                "the scheduler did not answer within " + fixed_one_decimal(allowed_s) + " seconds"};
      case exchange_status::failed:
        return {reload_status::failed, std::strerror(asked.error)};
    }
    const scheduler_answer answer = read_answer(asked.answer);
    if (answer.shape == answer_shape::ipp && answer.ipp_status == ipp_not_found &&
        operation == ipp_operation::get_printer_attributes) {
      return {reload_status::no_queue, {}};
    }
    if (answer.shape != answer_shape::ipp || !ipp_succeeded(answer.ipp_status)) {
      return {reload_status::failed, refusal_words(answer)};
    }
  }
  return {reload_status::reloaded, {}};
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
