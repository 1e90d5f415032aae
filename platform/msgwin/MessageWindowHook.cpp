/*
 * Keeps the presenter in one constant-initialised atomic, so a store from another file's static
 * constructor is not overwritten.
 */
#include "platform/MessageWindowHook.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<MessageWindowPresenter> g_presenter{nullptr};
}  // namespace

void setMessageWindowPresenter(MessageWindowPresenter presenter) { g_presenter.store(presenter); }

MessageWindowPresenter messageWindowPresenter() { return g_presenter.load(); }

}  // namespace platform
