/*
 * Registers the shared fixture server environment during static initialisation; gtest deletes it.
 */
#include "graph_fixture.hpp"

[[maybe_unused]] static auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new graph_test::ServerEnvironment);
