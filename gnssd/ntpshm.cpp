// NTP shared-memory writer.
#include "ntpshm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

ntp_shm_time *ntpshm_base;

namespace {

// Detaches at process exit; the segment itself outlives the daemon.
class shm_attachment {
public:
    ~shm_attachment()
    {
        if (addr_)
            shmdt(addr_);
    }
    void set(void *addr) { addr_ = addr; }

private:
    void *addr_ = nullptr;
};

shm_attachment attachment;

// The reader takes a sample only while valid is set and count is unchanged
// across its copy, so each store must become visible after the ones before
// it: every store is a release store.
template <typename T> void publish(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Wraps instead of overflowing; readers compare it only for equality.
void bump_count(ntp_shm_time *segment)
{
    int32_t count = std::atomic_ref<int32_t>(segment->count).load(std::memory_order_relaxed);
    publish(segment->count, static_cast<int32_t>(static_cast<uint32_t>(count) + 1));
}

}  // namespace

void ntpshm_reset(ntp_shm_time *segment)
{
    // A reader polling while the daemon starts must never find valid set
    // beside a half-cleared record: valid is cleared first.
    publish(segment->valid, 0);

    // Zeroed whole, padding included: readers copy the record's bytes.
    ntp_shm_time fresh;
    std::memset(&fresh, 0, sizeof(fresh));
    fresh.mode = 1;
    fresh.precision = -20;
    fresh.nsamples = 3;
    auto *to = reinterpret_cast<unsigned char *>(segment);
    const auto *from = reinterpret_cast<const unsigned char *>(&fresh);
    constexpr size_t valid_at = offsetof(ntp_shm_time, valid);
    constexpr size_t after_valid = valid_at + sizeof(fresh.valid);
    std::memcpy(to, from, valid_at);
    std::memcpy(to + after_valid, from + after_valid, sizeof(fresh) - after_valid);
}

void ntpshm_init()
{
    int id = shmget(NTPSHM_KEY, sizeof(ntp_shm_time), IPC_CREAT | 0600);
    if (id == -1) {
        fprintf(stderr, "shmget failed: %s\n", strerror(errno));
        console_print("Error initializing ntpshm!!!\n");
        return;
    }
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        fprintf(stderr, "shmat failed: %s\n", strerror(errno));
        ntpshm_base = nullptr;
        console_print("Error initializing ntpshm!!!\n");
        return;
    }
    attachment.set(addr);
    ntpshm_base = static_cast<ntp_shm_time *>(addr);
    ntpshm_reset(ntpshm_base);
}

void ntpshm_write(ntp_shm_time *segment, const zda_record &record, const timespec &receive)
{
    tm t{};
    t.tm_sec = record.second;
    t.tm_min = record.minute;
    t.tm_hour = record.hour;
    t.tm_mday = record.day;
    t.tm_mon = record.month - 1;
    t.tm_year = record.year - 1900;
    int64_t sec = timegm(&t);

    // Floor division keeps the nanoseconds in 0..999999999 for any input.
    int64_t nsec = record.nsec;
    int64_t carry = nsec / 1000000000;
    nsec %= 1000000000;
    if (nsec < 0) {
        nsec += 1000000000;
        carry -= 1;
    }
    sec += carry;

    publish(segment->valid, 0);
    bump_count(segment);
    publish(segment->clockTimeStampSec, sec);
    publish(segment->clockTimeStampUSec, static_cast<int32_t>(nsec / 1000));
    publish(segment->clockTimeStampNSec, static_cast<uint32_t>(nsec));
    publish(segment->receiveTimeStampSec, static_cast<int64_t>(receive.tv_sec));
    publish(segment->receiveTimeStampUSec, static_cast<int32_t>(receive.tv_nsec / 1000));
    publish(segment->receiveTimeStampNSec, static_cast<uint32_t>(receive.tv_nsec));
    publish(segment->leap, 0);
    // A reader that took count after the first bump and read some stamps
    // before they changed would otherwise find count unchanged and valid
    // set at the end of its copy, and take a torn sample.
    bump_count(segment);
    publish(segment->valid, 1);
}

void ntpshm_put(const zda_record *record)
{
    if (!ntpshm_base || !record || !record->valid)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    ntpshm_write(ntpshm_base, *record, now);
}
