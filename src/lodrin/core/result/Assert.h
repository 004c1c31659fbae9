#pragma once
// LODRIN_ASSERT(condition, action): a contract of the caller that the code relies on, such as the
// thread it runs on or the state it expects. When the condition does not hold, the broken contract is
// logged as a fault with its place in the source, and `action` (return, continue, a fallback) runs
// instead of the process ending:
//
//     LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return);
//     LODRIN_ASSERT(index < rows.size(), return QString());
//
// Use it as a statement of its own (not as the body of an unbraced if).
namespace lodrin::detail {
void assertionFailed(const char* condition, const char* file, int line);
} // namespace lodrin::detail

#define LODRIN_ASSERT(condition, action)                                                                               \
    if (condition) {                                                                                                   \
    } else {                                                                                                           \
        ::lodrin::detail::assertionFailed(#condition, __FILE__, __LINE__);                                             \
        action;                                                                                                        \
    }                                                                                                                  \
    do {                                                                                                               \
    } while (false)
