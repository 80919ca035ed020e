// GoogleTest main for tests that run on the stand-in: the main thread joins the image first, so the
// virtual clock never runs while the test body works.

#include <gtest/gtest.h>

#include <kav_host/lockstep.h>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	kav::host::current_thread();
	return RUN_ALL_TESTS();
}
