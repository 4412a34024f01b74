#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "CWorkerPool.h"

namespace brindlemark {
namespace {

// The parts of a job run each once, whatever their count, and the job returns only once all
// of them did; a part that throws is thrown on after the others ran, never lost, never a
// terminate on a worker thread.
TEST(WorkerPool, RunPartsRunsEachPartOnceAndThrowsWhatAPartThrew) {
    const std::atomic<bool> cancel{false};
    CWorkerPool pool(cancel);
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
        std::vector<std::atomic<int>> runs(count);
        pool.RunParts(count, [&runs](std::size_t p) { runs[p].fetch_add(1); });
        for (std::size_t p = 0; p < count; ++p) {
            EXPECT_EQ(runs[p].load(), 1) << count << " parts, part " << p;
        }
    }
    std::vector<std::atomic<int>> runs(6);
    EXPECT_THROW(pool.RunParts(6,
                               [&runs](std::size_t p) {
                                   runs[p].fetch_add(1);
                                   if (p == 3) {
                                       throw std::runtime_error("part 3");
                                   }
                               }),
                 std::runtime_error);
    for (std::size_t p = 0; p < runs.size(); ++p) {
        EXPECT_EQ(runs[p].load(), 1) << "part " << p;
    }
}

}  // namespace
}  // namespace brindlemark
