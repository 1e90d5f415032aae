#include "BlockRenderer.h"

#include <atomic>

namespace vantor {

namespace {

std::atomic<BlockRenderer*>& slot() {
    static std::atomic<BlockRenderer*> renderer{nullptr};
    return renderer;
}

}  // namespace

BlockRenderer* BlockRenderer::current() { return slot().load(std::memory_order_acquire); }

void BlockRenderer::install(BlockRenderer* renderer) { slot().store(renderer, std::memory_order_release); }

void BlockRenderer::withdraw(BlockRenderer* renderer) {
    BlockRenderer* expected = renderer;
    slot().compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace vantor
