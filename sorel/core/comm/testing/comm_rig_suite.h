#pragma once
// A test suite over one rig of simulated loggers: made before the suite's
// first test and gone after its last; each test starts and ends with the rig
// reset.
#include <gtest/gtest.h>

#include "sorel/core/comm/testing/comm_rig.h"

namespace sorel::testing {

class CommRigSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig_ = new CommRig; }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override { rig_->reset(); }
    void TearDown() override { rig_->reset(); }

    static inline CommRig* rig_ = nullptr;
};

}  // namespace sorel::testing
