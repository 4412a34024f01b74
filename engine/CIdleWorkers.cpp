/*
 * Parks each idle worker on its own counter word: a wake-up changes the word, and a stack under
 * the mutex picks whose word that is.
 */
#include "CIdleWorkers.h"

#include "AtomicWait.h"

namespace brindlemark {

void CIdleWorkers::Reserve(unsigned workers) {
    std::lock_guard lock(m_mutex);
    if (workers > m_nWords) {
        m_words = std::make_unique<Word[]>(workers);
        m_nWords = workers;
        m_stack.reserve(workers);
    }
}

void CIdleWorkers::Sleep(unsigned worker, const std::function<bool()>& stay) {
    std::atomic<std::uint32_t>& word = m_words[worker].value;
    // Read before the worker is on the stack: if a waker raises the word from 5 to 6 before the
    // wait begins, the wait for 5 ends at once.
    const std::uint32_t seen = word.load(std::memory_order_seq_cst);
    {
        std::lock_guard lock(m_mutex);
        m_stack.push_back(worker);  // never allocates: Reserve made room for every worker
        m_nSleeping.fetch_add(1, std::memory_order_seq_cst);
    }
    if (!stay()) {
        AtomicWait(word, seen, std::memory_order_acquire);
    }
    // WakeOne has already popped and uncounted the worker it chose; after a true `stay()`, WakeAll
    // or a spurious return the entry is still here.
    std::lock_guard lock(m_mutex);
    for (auto it = m_stack.begin(); it != m_stack.end(); ++it) {
        if (*it == worker) {
            m_stack.erase(it);
            m_nSleeping.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
}

void CIdleWorkers::WakeOne() {
    if (m_nSleeping.load(std::memory_order_seq_cst) == 0) {
        return;
    }
    std::atomic<std::uint32_t>* word = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_stack.empty()) {
            return;
        }
        word = &m_words[m_stack.back()].value;
        m_stack.pop_back();
        m_nSleeping.fetch_sub(1, std::memory_order_relaxed);
        word->fetch_add(1, std::memory_order_seq_cst);
    }
    AtomicNotifyOne(*word);
}

// Leaves the stack and count alone, as each sleeper removes its own entry.
void CIdleWorkers::WakeAll() {
    std::lock_guard lock(m_mutex);
    for (unsigned w = 0; w < m_nWords; ++w) {
        m_words[w].value.fetch_add(1, std::memory_order_seq_cst);
        AtomicNotifyOne(m_words[w].value);
    }
}

}  // namespace brindlemark
