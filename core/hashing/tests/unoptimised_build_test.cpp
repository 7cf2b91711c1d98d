// Guards the unoptimised copy of the picture tests: were its flags lost, it
// would silently test the optimised code a second time.
#include <gtest/gtest.h>

TEST(UnoptimisedBuild, NoOptimisationAndAssertionsOn) {
#ifdef __OPTIMIZE__
  ADD_FAILURE() << "compiled with optimisation";
#endif
#ifdef NDEBUG
  ADD_FAILURE() << "compiled without assertions";
#endif
}
