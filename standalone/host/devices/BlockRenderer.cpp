#include "BlockRenderer.h"

#include <atomic>

namespace vantor {

namespace {

// Constant-initialised: usable from any thread before anything has run.
std::atomic<BlockRenderer*> installed{nullptr};

}  // namespace

BlockRenderer* BlockRenderer::current() { return installed.load(std::memory_order_acquire); }

void BlockRenderer::install(BlockRenderer* renderer) { installed.store(renderer, std::memory_order_release); }

void BlockRenderer::withdraw(BlockRenderer* renderer) {
    BlockRenderer* expected = renderer;
    installed.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace vantor
