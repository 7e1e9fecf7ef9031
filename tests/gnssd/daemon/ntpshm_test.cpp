// The NTP shared-memory record and its samples, on a plain 96-byte buffer.
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ntpshm.h"

namespace {

// Checks how the record is reset, when a put is refused, how a write turns a receiver date into
// clock stamps, and what a concurrent reader can accept. Tests that go through ntpshm_put first
// point the shared ntpshm_base at their own memory and set it back to null, while ntpshm_write is
// handed its segment directly. Many expectations rest on one rule: a write moves count on by 2, so
// a record that was reset and written once stands at 2 with valid set.
zda_record record_of(int year, int month, int day, int hour, int minute, int second, int nsec = 0)
{
    return {year, month, day, hour, minute, second, nsec, 1};
}

TEST(NtpShm, ResetFillsTheStartRecord)
{
    ntp_shm_time seg;
    // The 0x5A fill makes a field that the reset leaves out show up, because it matches neither 0
    // nor any of the start values.
    std::memset(&seg, 0x5A, sizeof(seg));
    ntpshm_reset(&seg);
    EXPECT_EQ(seg.mode, 1);
    EXPECT_EQ(seg.precision, -20);
    EXPECT_EQ(seg.nsamples, 3);
    EXPECT_EQ(seg.count, 0);
    EXPECT_EQ(seg.valid, 0);
    EXPECT_EQ(seg.leap, 0);
    EXPECT_EQ(seg.clockTimeStampSec, 0);
    // dummy starts at byte 60 of the 96-byte record, so this span covers its 32 bytes and the 4
    // bytes of padding that end the record.
    unsigned char zero[sizeof(seg.dummy) + 4] = {};
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char *>(&seg) + 60, zero, sizeof(zero)), 0);
}

// Offsets of the record's first store to each of two pages, in store order.
unsigned char *guarded_record;
long page_size;
int first_store[2];
int stores;

// Runs on the fault raised by a store to a read-only page. It notes the store's offset in the
// record, then makes only that page writable, so the interrupted store is repeated and succeeds
// while the other page still faults on its own first store.
void note_first_store(int, siginfo_t *info, void *)
{
    auto *at = static_cast<unsigned char *>(info->si_addr);
    if (stores < 2)
        first_store[stores++] = static_cast<int>(at - guarded_record);
    // Rounds the address down to its page, as mprotect needs an aligned start. With 4096-byte
    // pages, 0x7010 becomes 0x7000. The mask works because a page size is a power of two.
    auto page = reinterpret_cast<uintptr_t>(at) & ~static_cast<uintptr_t>(page_size - 1);
    mprotect(reinterpret_cast<void *>(page), static_cast<size_t>(page_size),
             PROT_READ | PROT_WRITE);
}

// The record straddles two read-only pages, valid opening the second, so
// the first store to each page shows: a reader polling during start-up
// must find valid cleared before anything else changes.
TEST(NtpShm, ResetClearsValidBeforeTheRest)
{
    page_size = sysconf(_SC_PAGESIZE);
    void *pages = mmap(nullptr, static_cast<size_t>(2 * page_size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Starting the record offsetof(valid) bytes before the page boundary puts valid on the first
    // byte of the second page.
    guarded_record =
        static_cast<unsigned char *>(pages) + page_size - offsetof(ntp_shm_time, valid);
    auto *seg = reinterpret_cast<ntp_shm_time *>(guarded_record);
    std::memset(guarded_record, 0x5A, sizeof(ntp_shm_time));
    seg->valid = 1;
    stores = 0;

    struct sigaction on_fault {
    }, saved{};
    on_fault.sa_sigaction = note_first_store;
    on_fault.sa_flags = SA_SIGINFO;
    sigemptyset(&on_fault.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &on_fault, &saved), 0);
    // The pages are locked only after the record is filled and the handler is installed; earlier,
    // the test's own stores would fault.
    ASSERT_EQ(mprotect(pages, static_cast<size_t>(2 * page_size), PROT_READ), 0);
    ntpshm_reset(seg);
    // The old handler comes back at once, so a later, unrelated fault is not taken for a store to
    // the record.
    sigaction(SIGSEGV, &saved, nullptr);

    ASSERT_EQ(stores, 2);
    EXPECT_EQ(first_store[0], static_cast<int>(offsetof(ntp_shm_time, valid)));
    // The second fault must come from the first page, whose fields all lie below valid.
    EXPECT_LT(first_store[1], static_cast<int>(offsetof(ntp_shm_time, valid)));
    EXPECT_EQ(seg->valid, 0);
    EXPECT_EQ(seg->mode, 1);
    EXPECT_EQ(seg->nsamples, 3);
    EXPECT_EQ(seg->count, 0);
    munmap(pages, static_cast<size_t>(2 * page_size));
}

TEST(NtpShm, PutLeavesTheSegmentAloneWithoutAValidRecord)
{
    alignas(ntp_shm_time) unsigned char buf[96], before[96];
    std::memset(buf, 0xA5, sizeof(buf));
    std::memcpy(before, buf, sizeof(buf));
    ntpshm_base = reinterpret_cast<ntp_shm_time *>(buf);

    zda_record invalid = record_of(2026, 3, 15, 12, 34, 56);
    // Apart from the flag, this is the same record that is used as a valid one below, so only the
    // flag can cause the refusal.
    invalid.valid = 0;
    ntpshm_put(&invalid);
    ntpshm_put(nullptr);
    EXPECT_EQ(std::memcmp(buf, before, sizeof(buf)), 0);

    ntpshm_base = nullptr;
    zda_record valid = record_of(2026, 3, 15, 12, 34, 56);
    ntpshm_put(&valid);  // no segment: nothing to write, no crash
}

TEST(NtpShm, PutStampsTheRecordAndTheSystemClock)
{
    ntp_shm_time seg;
    ntpshm_reset(&seg);
    // An odd, non-zero start shows that count is moved on from its old value, 41 to 43, and not
    // set to a fixed number.
    seg.count = 41;
    ntpshm_base = &seg;
    timespec before, after;
    // The two clock readings bracket the put, so the receive second must lie between them whatever
    // the time of the run.
    clock_gettime(CLOCK_REALTIME, &before);
    zda_record r = record_of(2026, 3, 15, 12, 34, 56);
    ntpshm_put(&r);
    clock_gettime(CLOCK_REALTIME, &after);
    ntpshm_base = nullptr;

    EXPECT_EQ(seg.count, 43) << "moved on before and after the stamps";
    EXPECT_EQ(seg.valid, 1);
    EXPECT_EQ(seg.clockTimeStampSec, 1773578096);
    EXPECT_GE(seg.receiveTimeStampSec, before.tv_sec);
    EXPECT_LE(seg.receiveTimeStampSec, after.tv_sec);
    EXPECT_EQ(seg.receiveTimeStampUSec, static_cast<int32_t>(seg.receiveTimeStampNSec / 1000));
}

TEST(NtpShm, WriteNormalisesTheClockStamp)
{
    // Each row gives a date and the seconds and nanoseconds it must become, with nsec always
    // ending in 0 to 999999999. For -1500000000, second 56 less 1.5 s is 54.5, so two seconds are
    // borrowed and 500000000 remains.
    struct {
        const char *name;
        zda_record record;
        int64_t sec;
        uint32_t nsec;
    } table[] = {
        {"leap second carries into 2027", record_of(2026, 12, 31, 23, 59, 60), 1798761600, 0},
        {"nsec -1 borrows a second", record_of(2026, 3, 15, 12, 34, 56, -1), 1773578095, 999999999},
        {"nsec 1.5e9 carries a second", record_of(2026, 3, 15, 12, 34, 56, 1500000000), 1773578097,
         500000000},
        {"nsec below -1e9", record_of(2026, 3, 15, 12, 34, 56, -1500000000), 1773578094, 500000000},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        ntp_shm_time seg;
        ntpshm_reset(&seg);
        ntpshm_write(&seg, row.record, timespec{1000, 0});
        EXPECT_EQ(seg.clockTimeStampSec, row.sec);
        EXPECT_EQ(seg.clockTimeStampNSec, row.nsec);
        EXPECT_EQ(seg.clockTimeStampUSec, static_cast<int32_t>(row.nsec / 1000));
    }
}

TEST(NtpShm, WriteStampsReceiveTimeAndKeepsTheRest)
{
    ntp_shm_time seg;
    ntpshm_reset(&seg);
    // leap and dummy get values a reset record lacks: the write must put leap back to 0 but leave
    // dummy as it was.
    seg.leap = 3;
    seg.dummy[7] = 77;
    ntpshm_write(&seg, record_of(2026, 3, 15, 12, 34, 56), timespec{1773578096, 123456789});
    EXPECT_EQ(seg.receiveTimeStampSec, 1773578096);
    // Microseconds are the nanoseconds divided by 1000 and cut, not rounded: 123456789 gives
    // 123456.
    EXPECT_EQ(seg.receiveTimeStampUSec, 123456);
    EXPECT_EQ(seg.receiveTimeStampNSec, 123456789u);
    EXPECT_EQ(seg.leap, 0);
    EXPECT_EQ(seg.mode, 1);
    EXPECT_EQ(seg.precision, -20);
    EXPECT_EQ(seg.nsamples, 3);
    EXPECT_EQ(seg.dummy[7], 77);
    EXPECT_EQ(seg.count, 2);
    EXPECT_EQ(seg.valid, 1);
}

// A reader following the mode-1 protocol, copying the record in address
// order as a struct copy does and accepting it only when valid is set and
// count is unchanged, must never take a sample mixed from two writes.
TEST(NtpShm, ModeOneReaderNeverTakesATornSample)
{
    ntp_shm_time seg;
    ntpshm_reset(&seg);
    std::atomic<bool> done{false};
    long accepted = 0, torn = 0;

    std::thread reader([&] {
        auto load = [](auto &field) {
            using T = std::remove_reference_t<decltype(field)>;
            // The writer changes these plain fields at the same time, so each is read through an
            // atomic_ref; acquire keeps the later loads from moving ahead of it.
            return std::atomic_ref<T>(field).load(std::memory_order_acquire);
        };
        while (!done.load()) {
            int32_t count = load(seg.count);
            int64_t clock = load(seg.clockTimeStampSec);
            int64_t receive = load(seg.receiveTimeStampSec);
            int32_t valid = load(seg.valid);
            uint32_t clock_ns = load(seg.clockTimeStampNSec);
            uint32_t receive_ns = load(seg.receiveTimeStampNSec);
            // The second load of count has to come last: a write that began after the first load
            // then shows as a changed count, and the sample is dropped.
            if (!valid || load(seg.count) != count)
                continue;
            accepted++;
            // The writer uses one time t for both stamps and t % 1000 for both nanosecond fields,
            // so a whole sample proves itself. For 1773578096 the tag is 96; a field left from
            // another write breaks the match.
            uint32_t tag = static_cast<uint32_t>(clock % 1000);
            if (receive != clock || clock_ns != tag || receive_ns != tag)
                torn++;
        }
    });
    for (int i = 0; i < 200000; i++) {
        // Each step moves on by one second, so neighbouring samples differ in both seconds and
        // tag.
        time_t t = 1773578096 + i;
        tm utc;
        gmtime_r(&t, &utc);
        zda_record r = record_of(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                 utc.tm_min, utc.tm_sec, static_cast<int>(t % 1000));
        ntpshm_write(&seg, r, timespec{t, static_cast<long>(t % 1000)});
    }
    done = true;
    // The join must come before torn and accepted are read, since they are plain variables that
    // the reader thread changes.
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << accepted << " accepted samples";
}

}  // namespace
