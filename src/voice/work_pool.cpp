#include "voice/work_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvis::voice {

namespace {

// One ParallelFor call; lives on its caller's stack until every task of it has finished and no
// worker holds it any more.
struct Batch {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    unsigned level = 0;    // how deeply the call is nested in other batches' tasks
    unsigned room = 0;     // workers that may still join
    unsigned inside = 0;   // workers running its tasks now (under the pool's mutex)
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
};

thread_local unsigned tLevel = 0;  // nesting level of the task this thread runs

class Pool {
public:
    Pool() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i) workers_.emplace_back([this] { Work(); });
        threads_ = cores;
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    unsigned Threads() const { return threads_; }

    void Run(size_t count, unsigned threads, const std::function<void(size_t)>& task) {
        Batch b;
        b.task = &task;
        b.count = count;
        b.level = tLevel;
        b.room = std::min<unsigned>(threads - 1, static_cast<unsigned>(std::min<size_t>(count - 1, threads_)));
        if (b.room > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(&b);
            }
            wake_.notify_all();
            done_.notify_all();  // threads waiting for their own batches may help with this one
        }
        Execute(b);
        std::unique_lock<std::mutex> lock(mutex_);
        Withdraw(b);
        // Every task is taken; while the others finish, help with tasks nested deeper than ours.
        while (b.finished.load() < b.count || b.inside > 0) {
            Batch* other = Take(b.level + 1);
            if (other) {
                lock.unlock();
                Execute(*other);
                lock.lock();
                Leave(*other);
                continue;
            }
            done_.wait(lock);
        }
    }

private:
    // Runs tasks of the batch until none is left to take.
    static void Execute(Batch& b) {
        const unsigned saved = tLevel;
        tLevel = b.level + 1;
        for (size_t i; (i = b.next.fetch_add(1)) < b.count;) {
            (*b.task)(i);
            b.finished.fetch_add(1);
        }
        tLevel = saved;
    }

    // A batch of level at least `level` with tasks to take and room for one more thread, now
    // joined; nullptr when there is none. Under the mutex.
    Batch* Take(unsigned level) {
        const auto open = std::find_if(queue_.begin(), queue_.end(), [level](const Batch* b) {
            return b->level >= level && b->next.load() < b->count;
        });
        if (open == queue_.end()) return nullptr;
        Batch* b = *open;
        ++b->inside;
        if (--b->room == 0) Withdraw(*b);
        return b;
    }

    void Withdraw(Batch& b) { queue_.erase(std::remove(queue_.begin(), queue_.end(), &b), queue_.end()); }

    // Under the mutex: the thread is done with the batch; its owner may be waiting for that.
    void Leave(Batch& b) {
        --b.inside;
        done_.notify_all();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Batch* b = Take(0);
            if (b) {
                lock.unlock();
                Execute(*b);
                lock.lock();
                Leave(*b);
                continue;
            }
            if (stop_) return;
            wake_.wait(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a batch was queued, or the pool stops
    std::condition_variable done_;  // a thread left a batch, or a batch was queued
    std::deque<Batch*> queue_;
    std::vector<std::thread> workers_;
    unsigned threads_ = 1;
    bool stop_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

unsigned PoolThreads() { return ThePool().Threads(); }

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (threads == 0) threads = PoolThreads();
    if (count == 1 || threads == 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    ThePool().Run(count, threads, task);
}

}  // namespace korvis::voice
