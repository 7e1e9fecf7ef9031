// One file operation for the boot test's guest, where busybox has no way to
// make it: prints its result on one line, so the guest script can compare
// it exactly. Built static; runs as the guest's only program besides busybox.
//
//   fsop read PATH [N]       open read-only, non-blocking; read up to N
//                            (default 4096) bytes; print them escaped
//   fsop write PATH TEXT     open write-only; write TEXT, where \n, \t,
//                            \xHH and a doubled backslash are taken as
//                            escapes; print the count written
//   fsop ioctl PATH CMD      open read-write; ioctl CMD (no argument); print
//                            its result
//   fsop open PATH           open read-write and close; print 0
//
// Any failing call prints its errno name instead (EBUSY, EAGAIN, ...).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fail()
{
	const char *name = strerrorname_np(errno);
	if (name)
		std::printf("%s\n", name);
	else
		std::printf("errno %d\n", errno);
	return 0;
}

// Shows every byte so a missing or extra newline is seen.
void print_escaped(const char *p, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned char c = p[i];
		if (c == '\n')
			std::fputs("\\n", stdout);
		else if (c == '\\')
			std::fputs("\\\\", stdout);
		else if (c < 0x20 || c >= 0x7f)
			std::printf("\\x%02x", c);
		else
			std::putchar(c);
	}
	std::putchar('\n');
}

std::string unescape(const char *s)
{
	std::string out;
	for (; *s; s++) {
		if (*s != '\\' || !s[1]) {
			out += *s;
			continue;
		}
		s++;
		if (*s == 'n') {
			out += '\n';
		} else if (*s == 't') {
			out += '\t';
		} else if (*s == 'x' && s[1] && s[2]) {
			char hex[3] = { s[1], s[2], 0 };
			out += static_cast<char>(std::strtoul(hex, nullptr, 16));
			s += 2;
		} else {
			out += *s;
		}
	}
	return out;
}

int usage()
{
	std::fprintf(stderr, "usage: fsop read PATH [N] | write PATH TEXT | "
			     "ioctl PATH CMD | open PATH\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3)
		return usage();
	std::string op = argv[1];
	const char *path = argv[2];

	if (op == "read" && argc <= 4) {
		size_t want = argc == 4 ? std::strtoul(argv[3], nullptr, 0) : 4096;
		static char buf[65536];
		if (want > sizeof(buf))
			return usage();
		int fd = open(path, O_RDONLY | O_NONBLOCK);
		if (fd < 0)
			return fail();
		ssize_t n = read(fd, buf, want);
		if (n < 0)
			return fail();
		print_escaped(buf, n);
		close(fd);
	} else if (op == "write" && argc == 4) {
		std::string text = unescape(argv[3]);
		int fd = open(path, O_WRONLY);
		if (fd < 0)
			return fail();
		ssize_t n = write(fd, text.data(), text.size());
		if (n < 0)
			return fail();
		std::printf("%zd\n", n);
		close(fd);
	} else if (op == "ioctl" && argc == 4) {
		unsigned long cmd = std::strtoul(argv[3], nullptr, 0);
		int fd = open(path, O_RDWR);
		if (fd < 0)
			return fail();
		int r = ioctl(fd, cmd);
		if (r < 0)
			return fail();
		std::printf("%d\n", r);
		close(fd);
	} else if (op == "open" && argc == 3) {
		int fd = open(path, O_RDWR);
		if (fd < 0)
			return fail();
		std::printf("0\n");
		close(fd);
	} else {
		return usage();
	}
	return 0;
}
