/*
 * Runs threads as detached std::thread objects and adds a suspended start, an exit value and
 * joining by id. Each spawned thread shares a record with the table: run() waits there until it is
 * resumed, and wait_for_thread() waits there for the result before dropping the entry. The table
 * lock covers only access to the map, so waiting for one thread does not hold up the others.
 */
#include "platform/kernel/OS.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// func, data and name are set before the thread exists and then only read; resumed, finished and
// exitValue are guarded by lock. One condition variable serves both events, so each waiter tests
// its own flag.
struct ThreadRecord {
    thread_func func = nullptr;
    void* data = nullptr;
    std::string name;
    std::mutex lock;
    std::condition_variable changed;
    bool resumed = false;
    bool finished = false;
    int32 exitValue = 0;
};

// Threads stay in the table until they have been waited for, so their results can be collected.
std::mutex tableLock;
std::map<thread_id, std::shared_ptr<ThreadRecord>> table;
std::atomic<thread_id> nextId{1};
// 0 means that no id has been given yet; real ids start at 1.
thread_local thread_id currentId = 0;

std::shared_ptr<ThreadRecord> lookup(thread_id thread) {
    std::lock_guard<std::mutex> guard(tableLock);
    auto it = table.find(thread);
    // Returning a shared pointer keeps the record alive after the table lock is released, even if
    // another thread erases the entry.
    return it == table.end() ? nullptr : it->second;
}

void run(thread_id id, std::shared_ptr<ThreadRecord> record) {
    currentId = id;
    {
        std::unique_lock<std::mutex> guard(record->lock);
        // If the resume came before this point, the flag is already set and the wait ends at once.
        record->changed.wait(guard, [&] { return record->resumed; });
    }
    // Linux keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), record->name.substr(0, 15).c_str());
    // Runs without the lock, so that others can reach their wait meanwhile. An exception leaving
    // func would end the process.
    int32 result = record->func(record->data);
    std::lock_guard<std::mutex> guard(record->lock);
    record->exitValue = result;
    record->finished = true;
    record->changed.notify_all();
}

} // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 /*priority*/, void* data) {
    if (func == nullptr) return B_BAD_VALUE;
    auto record = std::make_shared<ThreadRecord>();
    record->func = func;
    record->data = data;
    record->name = name != nullptr ? name : "thread";
    thread_id id = nextId.fetch_add(1);
    // Atomic addition wraps, so after 2147483647 the ids turn negative and are refused here.
    if (id <= 0) return B_NO_MORE_THREADS;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        table[id] = record;
    }
    try {
        std::thread(run, id, record).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> guard(tableLock);
        // Without this the id would stay in the table for a thread that can never finish.
        table.erase(id);
        return B_NO_MORE_THREADS;
    }
    return id;
}

status_t resume_thread(thread_id thread) {
    std::shared_ptr<ThreadRecord> record = lookup(thread);
    if (!record) return B_BAD_THREAD_ID;
    std::lock_guard<std::mutex> guard(record->lock);
    if (record->resumed) return B_BAD_THREAD_STATE;
    record->resumed = true;
    record->changed.notify_all();
    return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue) {
    // A thread waiting for itself would never wake.
    if (thread == find_thread(nullptr)) return B_BAD_THREAD_ID;
    std::shared_ptr<ThreadRecord> record = lookup(thread);
    if (!record) return B_BAD_THREAD_ID;
    {
        std::unique_lock<std::mutex> guard(record->lock);
        record->resumed = true;
        record->changed.notify_all();
        record->changed.wait(guard, [&] { return record->finished; });
        if (exitValue != nullptr) *exitValue = record->exitValue;
    }
    std::lock_guard<std::mutex> guard(tableLock);
    // Several threads may wait for one id: each already holds the record and gets the value, and a
    // second erase does nothing.
    table.erase(thread);
    return B_OK;
}

thread_id find_thread(const char* name) {
    if (name != nullptr) return B_NAME_NOT_FOUND;
    // Threads the kit did not spawn (main, foreign libraries) get an id on first use.
    if (currentId == 0) currentId = nextId.fetch_add(1);
    return currentId;
}

status_t snooze(bigtime_t microseconds) {
    if (microseconds <= 0) return B_OK;
    timespec rest;
    rest.tv_sec = static_cast<time_t>(microseconds / 1000000);
    rest.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    // On a signal nanosleep() stores the time left in rest, so the loop sleeps only the remainder.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    return B_OK;
}

bigtime_t system_time() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
