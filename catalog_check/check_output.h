// SPDX-License-Identifier: GPL-2.0-or-later
// The check's answer: one line per element with its findings, and a count;
// or the same as one JSON document.
#pragma once

#include <cstdio>

#include "catalog_check/catalog_model.h"

// Writes the text form to out. Returns false when writing fails.
bool write_check_text(const CatalogModel &model, FILE *out);

// Writes the JSON document to out. Returns false when writing fails.
bool write_check_json(const CatalogModel &model, FILE *out);
