// network.h - TCP links: what a game calls (none yet).
#pragma once
