// Source tools: source-view transfers, design and code mode, escape and encode tools.
#pragma once
