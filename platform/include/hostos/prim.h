/* Processor and process primitives that libraries and the platform share: the pause of
 * a spin-wait loop and the no-op program entry of a library file. Each is one place per
 * processor, so no library carries its own copy. Compiles as C and as C++. */
#ifndef HOSTOS_PRIM_H
#define HOSTOS_PRIM_H

/* One step of a spin-wait: tells the processor the loop is waiting, which saves power
 * and gives the sibling hardware thread the core. */
static inline void HostCpuPause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

/* Locks of our own making (futex words, spin locks) told to ThreadSanitizer, so that its
 * lock-order checks see them like host mutexes. Each Pre comes before the atomic step
 * that takes or gives up the lock and each Post after it. The Shared forms are for locks
 * that many may hold at once; an Attempt is a take that may fail, its Post saying whether
 * it took the lock, and adds no lock-order edge towards the lock it takes. Nothing
 * without ThreadSanitizer. */
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
static inline void HostTsanMutexPreLock(void *lock) { __tsan_mutex_pre_lock(lock, 0); }
static inline void HostTsanMutexPostLock(void *lock) { __tsan_mutex_post_lock(lock, 0, 0); }
static inline void HostTsanMutexPreUnlock(void *lock) { __tsan_mutex_pre_unlock(lock, 0); }
static inline void HostTsanMutexPostUnlock(void *lock) { __tsan_mutex_post_unlock(lock, 0); }
static inline unsigned HostTsanSharedFlag(int shared) { return shared ? __tsan_mutex_read_lock : 0; }
static inline void HostTsanMutexPreAttempt(void *lock, int shared)
{
    __tsan_mutex_pre_lock(lock, __tsan_mutex_try_lock | HostTsanSharedFlag(shared));
}
static inline void HostTsanMutexPostAttempt(void *lock, int shared, int taken)
{
    unsigned failed = taken ? 0 : __tsan_mutex_try_lock_failed;
    __tsan_mutex_post_lock(lock, __tsan_mutex_try_lock | HostTsanSharedFlag(shared) | failed, 0);
}
static inline void HostTsanMutexPreUnlockShared(void *lock) { __tsan_mutex_pre_unlock(lock, __tsan_mutex_read_lock); }
static inline void HostTsanMutexPostUnlockShared(void *lock) { __tsan_mutex_post_unlock(lock, __tsan_mutex_read_lock); }
#else
static inline void HostTsanMutexPreLock(void *lock) { (void)lock; }
static inline void HostTsanMutexPostLock(void *lock) { (void)lock; }
static inline void HostTsanMutexPreUnlock(void *lock) { (void)lock; }
static inline void HostTsanMutexPostUnlock(void *lock) { (void)lock; }
static inline void HostTsanMutexPreAttempt(void *lock, int shared) { (void)lock, (void)shared; }
static inline void HostTsanMutexPostAttempt(void *lock, int shared, int taken) { (void)lock, (void)shared, (void)taken; }
static inline void HostTsanMutexPreUnlockShared(void *lock) { (void)lock; }
static inline void HostTsanMutexPostUnlockShared(void *lock) { (void)lock; }
#endif

/* The program interpreter a library file names, so that the host will start it. */
#if defined(__x86_64__)
#define HOST_PROGRAM_INTERPRETER "/lib64/ld-linux-x86-64.so.2"
#elif defined(__aarch64__)
#define HOST_PROGRAM_INTERPRETER "/lib/ld-linux-aarch64.so.1"
#endif

#ifdef __cplusplus
#define HOSTOS_PRIM_C extern "C"
#else
#define HOSTOS_PRIM_C
#endif

#ifdef HOST_PROGRAM_INTERPRETER
#define HOSTOS_PROGRAM_INTERPRETER_STUB                                                                  \
    HOSTOS_PRIM_C __attribute__((section(".interp"), used)) const char NoExecuteInterpreter[] =           \
        HOST_PROGRAM_INTERPRETER;
#else
#define HOSTOS_PROGRAM_INTERPRETER_STUB
#endif

/* Raw exit_group(-1): nothing of the process is set up when a library file is started as
 * a program, so the exit cannot go through the C library. */
#if defined(__x86_64__)
#define HOSTOS_RAW_EXIT_FAILURE() \
    __asm__ __volatile__("syscall" ::"a"(231L /* exit_group */), "D"(-1L) : "rcx", "r11", "memory")
#elif defined(__aarch64__)
#define HOSTOS_RAW_EXIT_FAILURE()                                                      \
    do {                                                                               \
        register long status __asm__("x0") = -1;                                       \
        register long number __asm__("x8") = 94; /* exit_group */                      \
        __asm__ __volatile__("svc 0" ::"r"(status), "r"(number) : "memory");            \
    } while (0)
#endif

/* HOSTOS_NO_EXECUTE(name): a library file started as a program ends at once with the
 * status -1 (255). Defines the interpreter stub and the entry function `name`; the file is
 * linked with `name` as its entry point (add_system_library's ENTRY option). */
#define HOSTOS_NO_EXECUTE(name)                                    \
    HOSTOS_PROGRAM_INTERPRETER_STUB                                \
    HOSTOS_PRIM_C __attribute__((noreturn, used)) void name(void)  \
    {                                                              \
        HOSTOS_RAW_EXIT_FAILURE();                                 \
        __builtin_unreachable();                                   \
    }

#endif
