// Reading the line stream source.
#include <cstring>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gnssd.h"

namespace {

TEST(SourceRead, ReturnsTheCountAndTerminatesTheBytes)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	nmea_source source{"pipe", unique_fd(fds[0])};
	ASSERT_EQ(write(fds[1], "$GP", 3), 3);

	char buf[8];
	std::memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(nmea_source_read(&source, buf, 1), 1);
	EXPECT_STREQ(buf, "$");
	std::memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(nmea_source_read(&source, buf, 5), 2);
	EXPECT_STREQ(buf, "GP");

	close(fds[1]);
	testing::internal::CaptureStdout();
	EXPECT_EQ(nmea_source_read(&source, buf, 1), -1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to read from nmea source");

	source.fd.reset();
	testing::internal::CaptureStdout();
	EXPECT_EQ(nmea_source_read(&source, buf, 1), -1) << "a read error";
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to read from nmea source");
}

} // namespace
