/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: atomics, locks, time, sleeping, wait queues, work, threads. */
#ifndef VXSIM_SCHED_H
#define VXSIM_SCHED_H

#include <vxsim/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- atomics (one CPU, but contexts are host threads: keep them atomic) ---- */
/* Kernel C passes __vx_kcall() at each atomic: a point where the interleaving
 * mode may switch contexts, and where a livelock is counted. */
void __vx_kcall(void);
#ifdef __cplusplus
/* C++ code, such as the emulation itself, gets the bare operation with no switch point. */
#define __VX_KC(x) (x)
#else
/* The comma operator runs __vx_kcall() first, so another context may run just before the operation
   but not inside it; the value is that of x. */
#define __VX_KC(x) (__vx_kcall(), (x))
#endif
#define ATOMIC_INIT(i) { (i) }
/* The macros work on whatever type counter has, which is why the atomic_long and atomic64 names
   below can be plain aliases. */
#define atomic_read(v) __VX_KC(__atomic_load_n(&(v)->counter, __ATOMIC_SEQ_CST))
#define atomic_set(v, i) __VX_KC(__atomic_store_n(&(v)->counter, (i), __ATOMIC_SEQ_CST))
/* The amount comes first and the variable second, the reverse of atomic_set. The cast to void
   keeps callers from using a result. */
#define atomic_add(i, v) __VX_KC(((void)__atomic_add_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST)))
#define atomic_sub(i, v) __VX_KC(((void)__atomic_sub_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST)))
#define atomic_inc(v) atomic_add(1, v)
#define atomic_dec(v) atomic_sub(1, v)
/* The _return forms give the value after the change, the fetch forms the value before it: from 5,
   atomic_add_return(2, v) is 7 and atomic_fetch_add(2, v) is 5. */
#define atomic_add_return(i, v) __VX_KC(__atomic_add_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#define atomic_sub_return(i, v) __VX_KC(__atomic_sub_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#define atomic_inc_return(v) atomic_add_return(1, v)
#define atomic_dec_return(v) atomic_sub_return(1, v)
#ifndef __cplusplus /* <atomic> has these names */
#define atomic_fetch_add(i, v) __VX_KC(__atomic_fetch_add(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#define atomic_fetch_sub(i, v) __VX_KC(__atomic_fetch_sub(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#endif
#define atomic_fetch_inc(v) __VX_KC(__atomic_fetch_add(&(v)->counter, 1, __ATOMIC_SEQ_CST))
#define atomic_fetch_dec(v) __VX_KC(__atomic_fetch_sub(&(v)->counter, 1, __ATOMIC_SEQ_CST))
#define atomic_inc_and_test(v) (atomic_inc_return(v) == 0)
/* True for just the one caller whose decrement reaches 0. */
#define atomic_dec_and_test(v) (atomic_dec_return(v) == 0)
#define atomic_sub_and_test(i, v) (atomic_sub_return(i, v) == 0)
#define atomic_xchg(v, n) __VX_KC(__atomic_exchange_n(&(v)->counter, (n), __ATOMIC_SEQ_CST))
/* Yields the value found, so the exchange took place if the result equals o. With counter 5, (v,
   5, 6) stores 6 and yields 5, while (v, 4, 6) stores nothing and also yields 5, because a failed
   exchange writes the current value into __o. */
#define atomic_cmpxchg(v, o, n) ({ __typeof__((v)->counter) __o = (o); (void)__VX_KC(0); \
	__atomic_compare_exchange_n(&(v)->counter, &__o, (n), 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); __o; })
#define atomic_long_read atomic_read
#define atomic_long_set atomic_set
#define atomic_long_inc atomic_inc
#define atomic_long_dec atomic_dec
#define atomic_long_add atomic_add
#define atomic_long_sub atomic_sub
#define atomic_long_inc_return atomic_inc_return
#define atomic_long_dec_return atomic_dec_return
#define atomic_long_xchg atomic_xchg
#define atomic_long_cmpxchg atomic_cmpxchg
#define atomic64_read atomic_read
#define atomic64_set atomic_set
#define atomic64_inc atomic_inc
#define atomic64_dec atomic_dec
#define atomic64_add atomic_add
#define atomic64_sub atomic_sub
#define atomic64_add_return atomic_add_return
#define atomic64_inc_return atomic_inc_return
#define atomic64_xchg atomic_xchg
#define xchg(ptr, v) __VX_KC(__atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST))
/* As atomic_cmpxchg, but on a plain object, whose type sets the width. */
#define cmpxchg(ptr, o, n) ({ __typeof__(*(ptr)) __o = (o); (void)__VX_KC(0); \
	__atomic_compare_exchange_n((ptr), &__o, (n), 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); __o; })
/* addr is an array of unsigned long and nr may go past the first word: with 64-bit words, bit 70
   is bit 6 of word 1. */
#define set_bit(nr, addr) __VX_KC(((void)__atomic_fetch_or((unsigned long *)(addr) + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST)))
#define clear_bit(nr, addr) __VX_KC(((void)__atomic_fetch_and((unsigned long *)(addr) + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST)))
#define test_bit(nr, addr) __VX_KC(((__atomic_load_n((const unsigned long *)(addr) + BIT_WORD(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0))
/* Yields the old state of the bit, so false means that this caller set it and true that somebody
   else had already done so. */
#define test_and_set_bit(nr, addr) __VX_KC(((__atomic_fetch_or((unsigned long *)(addr) + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0))
#define test_and_clear_bit(nr, addr) __VX_KC(((__atomic_fetch_and((unsigned long *)(addr) + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0))
/* In the kernel the underscored forms are not atomic; here they are the same operations, so a race
   between them does not lose a bit. */
#define __set_bit set_bit
#define __clear_bit clear_bit
/* A plain store and no switch point: set the count before other contexts can see the object. */
static inline void refcount_set(refcount_t *r, int n) { r->refs = n; }
/* Plain addition with no check for 0, so the caller must already hold a reference. */
static inline void refcount_inc(refcount_t *r) { (void)__VX_KC(__atomic_add_fetch(&r->refs, 1, __ATOMIC_SEQ_CST)); }
/* True for the caller that drops the last reference, which then has to free the object. */
static inline bool refcount_dec_and_test(refcount_t *r) { return __VX_KC(__atomic_sub_fetch(&r->refs, 1, __ATOMIC_SEQ_CST)) == 0; }
static inline int refcount_read(const refcount_t *r) { return __VX_KC(__atomic_load_n(&r->refs, __ATOMIC_SEQ_CST)); }

struct kref {
	refcount_t refcount;
};
#define KREF_INIT(n) { { (n) } }
/* The count starts at 1, and that reference belongs to the creator, who must also drop it with
   kref_put. */
static inline void kref_init(struct kref *kref) { refcount_set(&kref->refcount, 1); }
static inline void kref_get(struct kref *kref) { refcount_inc(&kref->refcount); }
/* release runs at once, in the context of the caller that dropped the last reference. After a
   result of 1 the object may be gone and must not be touched. */
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (refcount_dec_and_test(&kref->refcount)) {
		release(kref);
		return 1;
	}
	return 0;
}

/* ---- spinlocks: checked for balance; sleeping while one is held is a violation ---- */
typedef struct spinlock {
	int locked;
	const char *name;
	void *__vx_owner;
} spinlock_t;
typedef spinlock_t raw_spinlock_t;
/* Sets locked and name; the owner is left out and so starts as NULL. */
#define __SPIN_LOCK_UNLOCKED(lockname) { 0, #lockname }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RAW_SPINLOCK(x) DEFINE_SPINLOCK(x)
void __vx_spin_lock_init(spinlock_t *lock, const char *name);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
/* Nonzero means that the lock was taken and has to be released. */
int spin_trylock(spinlock_t *lock);
void spin_lock_irq(spinlock_t *lock);
void spin_unlock_irq(spinlock_t *lock);
void spin_lock_bh(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);
/* Returns the old interrupt state, which the macro spin_lock_irqsave assigns to the caller's
   variable. That is why callers pass flags and not &flags. */
unsigned long __vx_spin_lock_irqsave(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
int spin_is_locked(spinlock_t *lock);
unsigned long __vx_local_irq_save(void);
void local_irq_restore(unsigned long flags);
void local_irq_disable(void);
void local_irq_enable(void);
/* The argument's text becomes the lock's name. */
#define spin_lock_init(lock) __vx_spin_lock_init((lock), #lock)
#define raw_spin_lock_init(lock) spin_lock_init(lock)
#define spin_lock_irqsave(lock, flags) do { (flags) = __vx_spin_lock_irqsave(lock); } while (0)
#define raw_spin_lock_irqsave spin_lock_irqsave
#define raw_spin_unlock_irqrestore spin_unlock_irqrestore
#define raw_spin_lock spin_lock
#define raw_spin_unlock spin_unlock
#define local_irq_save(flags) do { (flags) = __vx_local_irq_save(); } while (0)
/* Checks that the lock is held by someone; lockdep_assert_held checks that the running context is
   the holder. */
#define assert_spin_locked(l) WARN_ON(!spin_is_locked(l))

/* ---- mutexes: sleeping locks, owner checked ---- */
struct mutex {
	void *owner;
	struct list_head wait_list;
	const char *name;
};
#define __MUTEX_INITIALIZER(lockname) { NULL, LIST_HEAD_INIT(lockname.wait_list), #lockname }
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)
void __vx_mutex_init(struct mutex *lock, const char *name);
#define mutex_init(m) __vx_mutex_init((m), #m)
void mutex_lock(struct mutex *lock);
/* 0 means locked. After any other result the caller must back out without mutex_unlock. */
int mutex_lock_interruptible(struct mutex *lock);
/* The sense is the reverse of mutex_lock_interruptible: nonzero means locked. */
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
void mutex_destroy(struct mutex *lock);
/* The nesting class s is dropped and not evaluated. */
#define mutex_lock_nested(l, s) mutex_lock(l)

/* ---- lock assertions: a violation when the running context does not hold the lock ---- */
void __vx_assert_spin_held(spinlock_t *lock, const char *expr);
void __vx_assert_mutex_held(struct mutex *lock, const char *expr);
#ifndef __cplusplus
/* Picks the check by the pointer's type, so another lock type fails to compile. It is left out for
   C++, which has no _Generic. */
#define lockdep_assert_held(l) _Generic((l), \
	spinlock_t *: __vx_assert_spin_held, \
	struct mutex *: __vx_assert_mutex_held)((l), #l)
#endif

/* ---- time ---- */
#define HZ 250
#define USER_HZ 100
/* -300 * 250 = -75000, which as an unsigned int is 4294892296. The low 32 bits thus wrap 300
   seconds after the start, so that code with a faulty comparison shows it early; the cast keeps
   the upper half of a 64-bit long at 0. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
#define MAX_SCHEDULE_TIMEOUT LONG_MAX
extern volatile unsigned long jiffies;
extern volatile u64 jiffies_64;
/* The sign of the difference decides, so the result holds across a wrap as long as the times are
   less than half the range apart: a = 2 is after b = ULONG_MAX - 1, since b - a is -4. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
/* Both ends belong to the range. */
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
/* True once the time a has passed. */
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
/* With HZ at 250 one jiffy lasts 4 ms, so delays in jiffies are no finer than that. */
unsigned long msecs_to_jiffies(const unsigned int m);
unsigned long usecs_to_jiffies(const unsigned int u);
unsigned long nsecs_to_jiffies(u64 n);
unsigned int jiffies_to_msecs(const unsigned long j);
unsigned int jiffies_to_usecs(const unsigned long j);
u64 jiffies_to_nsecs(const unsigned long j);
u64 get_jiffies_64(void);

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	int cs_id;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};
#ifdef __cplusplus
/* C++ code may also see the host's struct tm, so the kernel's version gets another name there. */
#define __VX_TM __vx_kernel_tm
#else
#define __VX_TM tm
#endif
/* The kernel's broken-down time (tm_year counts from 1900, as a long) */
struct __VX_TM {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	/* Counts from 0 for January, whereas mktime64 takes the month from 1. */
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};
ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
ktime_t ktime_get_boottime(void);
ktime_t ktime_get_raw(void);
u64 ktime_get_ns(void);
u64 ktime_get_real_ns(void);
u64 ktime_get_boottime_ns(void);
u64 ktime_get_raw_ns(void);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_boottime_ts64(struct timespec64 *ts);
void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
/* Callers should expect a refusal for times that fail timespec64_valid_settod. */
int do_settimeofday64(const struct timespec64 *ts);
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);
void time64_to_tm(time64_t totalsecs, int offset, struct __VX_TM *result);
/* Splits so that tv_nsec is in 0 to 999999999 for negative input too: -1 becomes { -1, 999999999
   }. */
struct timespec64 ns_to_timespec64(s64 nsec);
static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	/* From 9223372036 seconds on the product could leave the s64 range, so the result is clamped
	   here and, with the sign turned, below. Within the limits { 1, 500 } gives 1000000500. */
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ((s64)ts->tv_sec * NSEC_PER_SEC) + ts->tv_nsec;
}
static inline bool timespec64_valid(const struct timespec64 *ts)
{
	/* The cast turns a negative tv_nsec into a huge number, so one comparison checks both bounds. */
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}
/* settimeofday leaves room for 30 years of uptime before ktime_t wraps */
#define TIME_UPTIME_SEC_MAX (30LL * 365 * 24 * 3600)
/* 9223372036 - 946080000 = 8277292036 seconds. */
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - TIME_UPTIME_SEC_MAX)
static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && (unsigned long long)ts->tv_sec < TIME_SETTOD_SEC_MAX;
}
static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	/* Going through nanoseconds does the borrow: { 2, 100000000 } - { 1, 900000000 } is 200000000
	   ns, or { 0, 200000000 }. Inputs beyond the ktime_t range are clamped before the subtraction. */
	return ns_to_timespec64(timespec64_to_ns(&a) - timespec64_to_ns(&b));
}
static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	return ns_to_timespec64(timespec64_to_ns(&a) + timespec64_to_ns(&b));
}
static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec < b->tv_sec)
		return -1;
	if (a->tv_sec > b->tv_sec)
		return 1;
	/* With equal seconds the sign of the difference is the answer. It fits an int if both tv_nsec
	   values are within one second, so compare normalised times. */
	return (int)(a->tv_nsec - b->tv_nsec);
}
static inline s64 ktime_to_ns(const ktime_t kt) { return kt; }
static inline ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
static inline ktime_t ktime_set(const s64 secs, const unsigned long nsecs)
{
	/* Unlike timespec64_to_ns this does not clamp, so secs must stay below KTIME_SEC_MAX. */
	return secs * NSEC_PER_SEC + (s64)nsecs;
}
static inline ktime_t timespec64_to_ktime(struct timespec64 ts)
{
	return ktime_set(ts.tv_sec, ts.tv_nsec);
}
static inline struct timespec64 ktime_to_timespec64(ktime_t kt) { return ns_to_timespec64(kt); }
#define ktime_sub(a, b) ((a) - (b))
#define ktime_add(a, b) ((a) + (b))
#define ktime_add_ns(kt, ns) ((kt) + (ns))
#define ktime_sub_ns(kt, ns) ((kt) - (ns))
/* The division rounds toward zero: -1500 ns gives -1. */
#define ktime_to_us(kt) ((kt) / 1000)
#define ktime_to_ms(kt) ((kt) / 1000000)
#define ktime_us_delta(a, b) ktime_to_us(ktime_sub(a, b))
#define ktime_after(a, b) ((a) > (b))
#define ktime_before(a, b) ((a) < (b))
#define ktime_compare(a, b) ((a) < (b) ? -1 : (a) > (b) ? 1 : 0)

/* ---- tasks ---- */
#define TASK_RUNNING 0x0000
/* The sleeping states are bits, so a wake-up can name several: TASK_NORMAL is 3 and matches both
   kinds of sleeper. */
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
/* The same value as TASK_UNINTERRUPTIBLE, so the state does not tell the two apart. */
#define TASK_KILLABLE TASK_UNINTERRUPTIBLE
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | 0x0400)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_COMM_LEN 16
#define NUMA_NO_NODE (-1)
struct task_struct {
	unsigned int __state;
	int pid;
	char comm[TASK_COMM_LEN];
	void *__vx;
};
struct task_struct *get_current(void);
#ifndef __cplusplus
/* Defined for C alone, which leaves the word current free in C++ code. */
#define current get_current()
#endif
void __vx_set_current_state(unsigned int state);
#define set_current_state(state) __vx_set_current_state(state)
/* Both forms call the same function; the kernel's difference in memory barriers does not exist
   here. */
#define __set_current_state(state) __vx_set_current_state(state)
int signal_pending(struct task_struct *p);
int fatal_signal_pending(struct task_struct *p);
void schedule(void);
/* Set the task state before the call, or use the two variants below, which name the state
   themselves. The result is the number of jiffies left. */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void ssleep(unsigned int seconds);
void usleep_range(unsigned long min, unsigned long max);
void fsleep(unsigned long usecs);
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);
int wake_up_process(struct task_struct *p);
bool in_interrupt(void);
bool in_irq(void);
bool in_hardirq(void);
bool in_softirq(void);
bool in_task(void);
bool in_atomic(void);
bool irqs_disabled(void);
int smp_processor_id(void);
#define raw_smp_processor_id() smp_processor_id()
/* Just reads the CPU number; put_cpu and the preempt macros below do nothing. They give no
   exclusion between contexts, so shared data still needs a lock. */
#define get_cpu() smp_processor_id()
#define put_cpu() do { } while (0)
#define preempt_disable() do { } while (0)
#define preempt_enable() do { } while (0)
/* Not the number of a CPU: with nr_cpu_ids at 1 the sole valid one is 0. */
#define WORK_CPU_UNBOUND 64
#define num_online_cpus() 1
#define nr_cpu_ids 1

/* kernel threads */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
#define kthread_create(threadfn, data, namefmt, arg...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##arg)
/* kthread_create leaves the thread asleep, so it is woken here. An error pointer is returned
   without the wake-up, so test the result with IS_ERR and not against NULL. */
#define kthread_run(threadfn, data, namefmt, ...) ({ \
	struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
	if (!IS_ERR(__k)) \
		wake_up_process(__k); \
	__k; })
/* Asks the thread to end and waits for it, so threadfn has to test kthread_should_stop in its loop
   and return. */
int kthread_stop(struct task_struct *k);
bool kthread_should_stop(void);
void kthread_bind(struct task_struct *k, unsigned int cpu);
void set_user_nice(struct task_struct *p, long nice);
/* Keeps the task_struct valid past the thread's end; put_task_struct gives the reference back. */
void get_task_struct(struct task_struct *t);
void put_task_struct(struct task_struct *t);

/* ---- wait queues ---- */
struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;
/* Takes the variable's name because the list head must point at itself. */
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head) }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)
void __vx_init_waitqueue_head(struct wait_queue_head *wq_head, const char *name);
#define init_waitqueue_head(wq) __vx_init_waitqueue_head((wq), #wq)
/* mode is a mask of the states to wake. wake_up passes nr 1, and the _all forms pass 0 for no
   limit. */
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key);
#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, NULL)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, NULL)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)
/* The poll mask m is dropped, so waiters are woken without being told which events occurred. */
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_poll(x, m) __wake_up(x, TASK_NORMAL, 1, NULL)
int waitqueue_active(struct wait_queue_head *wq_head);
bool wq_has_sleeper(struct wait_queue_head *wq_head);

/* One waiter of the wait_event family; the condition is evaluated in the caller. */
struct __vx_waiter {
	/* The wait_event macro puts this structure on the waiter's stack, so __vx_wait_end has to run
	   before the macro is left; its three exits do so. */
	struct list_head entry;
	void *ctx;
	u64 deadline_ns;
	unsigned int state;
	int woken;
	long timeout;
};
/* Result of __vx_wait_sleep */
#define __VX_WAIT_WOKEN 0
#define __VX_WAIT_TIMEOUT 1
#define __VX_WAIT_SIGNAL 2
/* The macro treats this like a time-out: it tests the condition once more and leaves, so the loop
   does not spin where sleeping is impossible. */
#define __VX_WAIT_ATOMIC 3
void __vx_wait_begin(struct wait_queue_head *wq, struct __vx_waiter *w, long timeout,
		     unsigned int state, const char *call);
int __vx_wait_sleep(struct wait_queue_head *wq, struct __vx_waiter *w);
long __vx_wait_end(struct wait_queue_head *wq, struct __vx_waiter *w);

/* The waiter is set up before the first test of the condition, so that a wake-up between test and
   sleep has a waiter to mark. The condition runs again after each wake-up, so it must bear
   repetition. A signal ends the wait with -ERESTARTSYS without another test; a time-out tests once
   more and gives 1 if the condition has come true. on_true and on_timeout are statements that
   adjust __vx_ret. */
#define ___vx_wait_event(wq_head, condition, timeout, state, call, on_true, on_timeout) ({ \
	long __vx_ret = 0; \
	struct __vx_waiter __vx_w; \
	__vx_wait_begin(&(wq_head), &__vx_w, (timeout), (state), call); \
	for (;;) { \
		int __vx_r; \
		if (condition) { \
			__vx_ret = __vx_wait_end(&(wq_head), &__vx_w); \
			on_true; \
			break; \
		} \
		__vx_r = __vx_wait_sleep(&(wq_head), &__vx_w); \
		if (__vx_r == __VX_WAIT_SIGNAL) { \
			__vx_wait_end(&(wq_head), &__vx_w); \
			__vx_ret = -ERESTARTSYS; \
			break; \
		} \
		if (__vx_r == __VX_WAIT_TIMEOUT || __vx_r == __VX_WAIT_ATOMIC) { \
			__vx_wait_end(&(wq_head), &__vx_w); \
			__vx_ret = 0; \
			if (condition) \
				__vx_ret = 1; \
			on_timeout; \
			break; \
		} \
	} \
	__vx_ret; })

/* remaining jiffies (at least 1) when the condition came true, 0 on time-out */
#define wait_event_timeout(wq_head, condition, timeout) \
	___vx_wait_event(wq_head, condition, timeout, TASK_UNINTERRUPTIBLE, \
			 "wait_event_timeout", if (__vx_ret < 1) __vx_ret = 1, (void)0)
/* Three outcomes: at least 1 if the condition came true, 0 on time-out, -ERESTARTSYS on a signal.
   A remainder of 0 is raised to 1, so that late success does not look like a time-out. */
#define wait_event_interruptible_timeout(wq_head, condition, timeout) \
	___vx_wait_event(wq_head, condition, timeout, TASK_INTERRUPTIBLE, \
			 "wait_event_interruptible_timeout", if (__vx_ret < 1) __vx_ret = 1, (void)0)
/* The remaining time is replaced by 0, which leaves 0 or -ERESTARTSYS. A caller must check for the
   latter, since the condition may then still be false. */
#define wait_event_interruptible(wq_head, condition) ({ int __vx_rc = (int)___vx_wait_event(wq_head, \
	condition, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE, "wait_event_interruptible", \
	__vx_ret = 0, __vx_ret = 0); __vx_rc; })
/* Sleeps in the same state as wait_event_interruptible and differs from it just in the name it
   reports. */
#define wait_event_killable(wq_head, condition) ({ int __vx_rc = (int)___vx_wait_event(wq_head, \
	condition, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE, "wait_event_killable", \
	__vx_ret = 0, __vx_ret = 0); __vx_rc; })
/* The cast to void drops the result, as an uninterruptible wait has no failure to report. */
#define wait_event(wq_head, condition) ((void)___vx_wait_event(wq_head, condition, \
	MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE, "wait_event", __vx_ret = 0, __vx_ret = 0))
#define wait_event_idle(wq_head, condition) wait_event(wq_head, condition)

/* ---- completions ---- */
struct completion {
	/* Counts completions that nobody has consumed yet, so a complete() that comes before the wait
	   is not lost. */
	unsigned int done;
	wait_queue_head_t wait;
};
#define COMPLETION_INITIALIZER(work) { 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
void init_completion(struct completion *x);
/* Needed before a completion is used again after complete_all, which otherwise lets later waits
   pass at once. No waiter may be left at that point. */
void reinit_completion(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
/* 0 means time-out, otherwise the jiffies left, at least 1. The unsigned result has no error
   values, unlike the interruptible form below. */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
bool completion_done(struct completion *x);

/* ---- timers (run in softirq context) ---- */
struct timer_list {
	struct hlist_node entry;
	/* An absolute time in jiffies and not a delay: use jiffies + msecs_to_jiffies(n). */
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
	u64 __vx_ev;
};
#define TIMER_DEFERRABLE 0x00080000
#define TIMER_PINNED 0x00100000
#define TIMER_IRQSAFE 0x00200000
void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags);
/* The callback gets just the timer_list, and this finds the structure around it. var is used for
   its type alone, so it may be the variable being initialised. */
#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, __typeof__(*var), timer_fieldname)
void add_timer(struct timer_list *timer);
/* Also starts a timer that is not pending; the result tells whether it was. */
int mod_timer(struct timer_list *timer, unsigned long expires);
int timer_pending(const struct timer_list *timer);
int del_timer(struct timer_list *timer);
/* Also waits for a callback that is running, so the caller must not hold a lock which that
   callback takes. Use it before freeing the structure around the timer; del_timer does not wait. */
int del_timer_sync(struct timer_list *timer);
#ifndef __cplusplus
#define timer_delete(t) del_timer(t)
#define timer_delete_sync(t) del_timer_sync(t)
/* The same as a synchronous delete; the kernel's ban on rearming after a shutdown is not added
   here. */
#define timer_shutdown_sync(t) del_timer_sync(t)
#endif

/* ---- workqueues ---- */
struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);
struct work_struct {
	/* Bit 0 is the pending flag that work_pending reads. */
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
	void *__vx_wq;
	void *__vx_running;
};
/* The timer runs out first and the embedded work is queued then; wq and cpu keep the target for
   that moment. */
struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};
#define __WORK_INITIALIZER(n, f) { { 0 }, LIST_HEAD_INIT((n).entry), (f), NULL, NULL }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
void __vx_init_work(struct work_struct *work, work_func_t func);
void __vx_init_delayed_work(struct delayed_work *dwork, work_func_t func);
#define INIT_WORK(_work, _func) __vx_init_work((_work), (_func))
#define INIT_DELAYED_WORK(_work, _func) __vx_init_delayed_work((_work), (_func))
/* The same as INIT_DELAYED_WORK, so deferrable work gets no special timer. */
#define INIT_DEFERRABLE_WORK(_work, _func) __vx_init_delayed_work((_work), (_func))
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = { __WORK_INITIALIZER((n).work, (f)), \
	{ { NULL, NULL }, 0, NULL, 0, 0 }, NULL, 0 }
static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	/* Valid just for work that is embedded in a delayed_work, such as the argument of a handler
	   set with INIT_DELAYED_WORK. */
	return container_of(work, struct delayed_work, work);
}
#define work_pending(work) ((atomic_long_read(&(work)->data) & 1) != 0)
#define delayed_work_pending(w) work_pending(&(w)->work)

enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
	__WQ_DESTROYING = 1 << 15,
	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,
	WQ_MAX_ACTIVE = 512,
	/* 512 / 2 = 256. */
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
/* The format's arguments start at the fourth parameter, because flags and max_active stand between
   them and fmt. */
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
	__printf(1, 4);
/* The limit of 1 active item together with the ordered flags makes the items run one at a time, in
   the order they were queued. */
#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
/* The name goes through "%s", so a percent sign in it is not read as a format. */
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)
void destroy_workqueue(struct workqueue_struct *wq);
void flush_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *work,
			   unsigned long delay);
/* Sets a new delay even if the work is already pending, where queue_delayed_work_on would leave
   the old one in place. */
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay);
static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	/* False means that the work was already pending and was not queued again, so the handler must
	   cope with several requests in one run. */
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
/* system_wq is shared with other users, so a handler that blocks for long is better off on a queue
   of its own. */
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
bool cancel_work(struct work_struct *work);
/* Also waits for a handler that is running, so a handler must not call it on its own work, nor may
   the caller hold a lock the handler needs. cancel_work does not wait. */
bool cancel_work_sync(struct work_struct *work);
bool flush_work(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
/* Stops the timer as well as the queued work; use it before freeing the structure around them. */
bool cancel_delayed_work_sync(struct delayed_work *dwork);
bool flush_delayed_work(struct delayed_work *dwork);
/* Waits for the work of other users of system_wq too. */
#define flush_scheduled_work() flush_workqueue(system_wq)
bool current_work_running(struct work_struct *work);

/* ---- notifiers ---- */
struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);
struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};
/* Callbacks on this kind of chain must not sleep; use the blocking kind for those that do. */
struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};
struct blocking_notifier_head {
	/* A plain mutex in spite of the name, so there is no shared mode for readers. */
	struct mutex rwsem;
	struct notifier_block *head;
};
/* Has no lock, so callers must keep registration and calls apart themselves. */
struct raw_notifier_head {
	struct notifier_block *head;
};
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = { __SPIN_LOCK_UNLOCKED(name.lock), NULL }
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = { __MUTEX_INITIALIZER(name.rwsem), NULL }
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = { NULL }
/* Clears the chain, so run it before the first block is registered. */
#define BLOCKING_INIT_NOTIFIER_HEAD(name) do { mutex_init(&(name)->rwsem); (name)->head = NULL; } while (0)
#define ATOMIC_INIT_NOTIFIER_HEAD(name) do { spin_lock_init(&(name)->lock); (name)->head = NULL; } while (0)
#define RAW_INIT_NOTIFIER_HEAD(name) do { (name)->head = NULL; } while (0)
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
/* Packs an error above NOTIFY_OK and sets the stop bit: -12 becomes 0x8000 | (1 + 12) = 0x800d. An
   err of 0 becomes NOTIFY_OK, and the chain goes on. */
static inline int notifier_from_errno(int err) { return err ? (NOTIFY_STOP_MASK | (NOTIFY_OK - err)) : NOTIFY_OK; }
/* The inverse: 0x800d without the stop bit is 13, and 1 - 13 = -12. NOTIFY_DONE, NOTIFY_OK and
   NOTIFY_STOP give 0, while NOTIFY_BAD gives 1 - 2 = -1. */
static inline int notifier_to_errno(int ret) { ret &= ~NOTIFY_STOP_MASK; return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0; }

/* ---- slab ---- */
#define ___GFP_ZERO 0x100u
#define __GFP_ZERO ((gfp_t)___GFP_ZERO)
#define __GFP_NOWARN ((gfp_t)0x2000u)
#define __GFP_HIGH ((gfp_t)0x20u)
#define __GFP_DIRECT_RECLAIM ((gfp_t)0x400u)
#define __GFP_KSWAPD_RECLAIM ((gfp_t)0x800u)
#define __GFP_IO ((gfp_t)0x40u)
#define __GFP_FS ((gfp_t)0x80u)
/* Has no direct reclaim bit, the one that permits sleeping, so it suits interrupt handlers and
   code under a spinlock. GFP_KERNEL has that bit and does not. */
#define GFP_ATOMIC (__GFP_HIGH | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
/* Adds I/O to GFP_NOIO but leaves out __GFP_FS, so reclaim does not re-enter a filesystem whose
   locks the caller holds. */
#define GFP_NOFS (GFP_NOIO | __GFP_IO)
#define GFP_DMA ((gfp_t)0x01u)
/* Stands for an allocation of size 0. It is not NULL, so it passes a NULL check, and it must not
   be dereferenced. */
#define ZERO_SIZE_PTR ((void *)16)
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
/* Takes count and size apart so that an overflow of their product can be caught; prefer it to
   kmalloc(n * size). */
void *kmalloc_array(size_t n, size_t size, gfp_t flags);
/* On failure the old block stays valid, so keep the old pointer until the result has been checked. */
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void kfree(const void *objp);
void kfree_sensitive(const void *objp);
size_t ksize(const void *objp);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
#define kvmalloc(size, flags) kmalloc(size, flags)
#define kvzalloc(size, flags) kzalloc(size, flags)
/* Here kvfree is kfree and so pairs with kvmalloc and kvzalloc, which are kmalloc and kzalloc;
   memory from vmalloc goes to vfree. */
#define kvfree(p) kfree(p)
/* Frees without asking whether the string is constant, so pass it heap memory, not a literal. */
#define kfree_const(p) kfree(p)

#ifdef __cplusplus
}
#endif
#endif
