// Runs a command with its standard output on a pipe and tells when the first byte came:
//   bench-first-byte COMMAND [ARG...]
// Prints "first F total T status S": seconds from the start to the first byte of output (the
// total when there was none) and to the end of the output and of the command, and the command's
// exit status (128 + the signal when a signal ended it). The output is read and dropped. Exits 0,
// or 2 when the command cannot be started.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-first-byte COMMAND [ARG...]\n");
        return 2;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("bench-first-byte: pipe");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench-first-byte: fork");
        return 2;
    }
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(argv[1], argv + 1);
        std::perror("bench-first-byte: exec");
        _exit(127);
    }
    ::close(pipeFds[1]);
    const auto seconds = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double first = -1;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0 && first < 0) {
            first = seconds();
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double total = seconds();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("first %.4f total %.4f status %d\n", first < 0 ? total : first, total, code);
    return 0;
}
