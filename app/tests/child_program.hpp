#pragma once
// Runs a program (curl, secret-tool) from a test and turns the event loop while it runs, so a
// server of the test on this thread can answer it.
//
// Not QProcess: on Qt 6.4 it starts its child with clone(CLONE_VM | CLONE_VFORK), and the thread
// checker's clone hook then does its after-fork bookkeeping in memory the child shares with the
// test. The test itself is taken for a forked child: its checks on that thread stop, and the
// next thread it starts ends the program. posix_spawn's child is not seen by the checker, and it
// needs nothing more (it only runs exec).

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "wait_until.hpp"

extern char** environ;

namespace app_test {

struct ProgramRun {
  bool finished = false;  // false: it could not start, or ran past the bound and was killed
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

namespace detail {

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

// Reads what is there; false once the writer has closed its end.
inline bool drain(int fd, QByteArray& into) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, n);
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

}  // namespace detail

// `program` is looked up in PATH; the child gets this process's environment and `input` on its
// standard input. Past `bound` ms the child is killed.
inline ProgramRun runProgram(const QString& program, const QStringList& args, const QByteArray& input = {},
                             int bound = kWaitBound) {
  ProgramRun run;
  detail::Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return run;
  std::vector<std::string> words{program.toStdString()};
  for (const QString& a : args) words.push_back(a.toStdString());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  in.close(0);
  out.close(1);
  err.close(1);
  if (spawned != 0) return run;

  for (int fd : {in.fd[1], out.fd[0], err.fd[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // A child that exits without reading its input must not end the test with SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  qsizetype written = 0;
  if (input.isEmpty()) in.close(1);
  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  QElapsedTimer timer;
  timer.start();
  while (outOpen || errOpen || !exited) {
    if (in.fd[1] >= 0) {
      const ssize_t n = ::write(in.fd[1], input.constData() + written, size_t(input.size() - written));
      if (n > 0) written += n;
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.close(1);
    }
    if (outOpen) outOpen = detail::drain(out.fd[0], run.out);
    if (errOpen) errOpen = detail::drain(err.fd[0], run.err);
    if (!exited) exited = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!outOpen && !errOpen && exited) break;
    if (timer.elapsed() > bound) {
      if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      ::sigaction(SIGPIPE, &previous, nullptr);
      return run;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  run.finished = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace app_test
