#pragma once
// A night split into shards, for the job arrays of a cluster's scheduler:
// shard I of N takes the I-th, (I+N)-th, ... light (I from 1), runs as a
// batch of its own and writes its rows to scales-I-of-N.tsv in the output
// folder; the shards' tables are then merged into the scales.tsv the whole
// batch would have written. The shards share nothing but the folder.
#include "batch/batch.h"

#include <QString>
#include <vector>

struct Shard {
    int index = 1; // from 1
    int count = 1;
};

// "I/N" as typed after --shard. Throws "--shard takes I/N, ...".
Shard shard_of_text(const QString &text);

// Whether the shard is one of its night's: 1 <= index <= count.
bool is_shard(int index, int count);

// The indices (from 0) of the lights of a night of `light_count` lights the
// shard takes, in the night's order.
std::vector<int> shard_lights(int light_count, Shard shard);

// "scales-2-of-8.tsv"
QString shard_table_name(Shard shard);

// Merges the shards' tables in the folder into its scales.tsv, the rows in
// the order the whole batch writes them, through a temporary file renamed
// into place. Returns the number of rows. Throws, writing nothing, when no
// shard's table is there, a shard's table is missing, the folder holds
// tables of two splits, a light is in two tables, or a table is not one its
// shard writes; "Cannot open file ..." or "Cannot create file ..." with the
// system's reason.
int merge_shard_tables(const QString &folder);
