// Commands are answered only by the receiver they are addressed to, or by everybody for target 0.

#include <gtest/gtest.h>

#include "command_addressing.h"

TEST(CommandAddressingTest, AddressedToMeOrToAll)
{
	struct Case {
		uint8_t target_system;
		uint8_t target_component;
		bool for_me;   // receiver is system 1, component 1
	};
	const Case cases[] = {
		{0, 0, true}, {1, 1, true}, {1, 0, true}, {0, 1, true},
		{2, 1, false}, {1, 190, false}, {0, 190, false}, {2, 0, false},
	};

	for (const Case &c : cases) {
		vehicle_command_s command{};
		command.target_system = c.target_system;
		command.target_component = c.target_component;
		EXPECT_EQ(vehicle_command_is_for(command, 1, 1), c.for_me)
				<< int(c.target_system) << "/" << int(c.target_component);
	}
}
