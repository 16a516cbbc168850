// Resets of the process-wide slots, compiled into the test configuration only, so that each
// test starts from a fresh process state.
#pragma once

#ifdef TAVLO_TEST_HOOKS
namespace tavlo::core::crypto {

void reset_data_key_for_tests();
void reset_lock_set_for_tests();
void reset_storage_issues_for_tests();

inline void reset_process_state_for_tests() {
  reset_data_key_for_tests();
  reset_lock_set_for_tests();
  reset_storage_issues_for_tests();
}

}  // namespace tavlo::core::crypto
#endif
