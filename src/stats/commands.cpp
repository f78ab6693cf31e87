/*
 * Answers system_stats with a sample from the shared sampler, turned into an ordered record.
 */
#include "stats/commands.h"

#include "stats/system_stats.h"

namespace wombi {

Answer cmd_system_stats(App&, const Call&) { return stats::stats_record(stats::system_sampler().sample()); }

void register_stats_commands(CommandTable& table) { table.sync("system_stats", cmd_system_stats); }

}  // namespace wombi
