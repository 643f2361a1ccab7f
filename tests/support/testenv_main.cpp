// main() of the core test programs.
#include "testenv.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(testenv::MakeEnvironment());
    return RUN_ALL_TESTS();
}
