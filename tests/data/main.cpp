#include <QCoreApplication>

#include <gtest/gtest.h>

#include "data_test_env.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    data_test::start_log_capture();
    int rc = RUN_ALL_TESTS();
    data_test::stop_sim();
    return rc;
}
