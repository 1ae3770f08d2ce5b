// Shared definitions of the application kit.
#pragma once

#include "../support/SupportDefs.h"

// A program, known by its process id.
typedef int32 team_id;
