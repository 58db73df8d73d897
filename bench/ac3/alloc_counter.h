// Number of operator new calls so far in this program.
#pragma once

long AllocationCount();
