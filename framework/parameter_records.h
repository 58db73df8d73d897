// Copies of parameter records with their own strings and lists: the assignment
// of the parameter classes and the Info getters use them. The target's previous
// strings and lists are freed; source and target may be one record.
#pragma once

#include "framework/klm_records.h"

void CopyParameterRecord(X_BASE_PARAMETER* target, const X_BASE_PARAMETER& source);
void CopyParameterRecord(X_INT_PARAMETER* target, const X_INT_PARAMETER& source);
void CopyParameterRecord(X_ENUM_PARAMETER* target, const X_ENUM_PARAMETER& source);

// Frees what a record owns and leaves it empty.
void ClearParameterRecord(X_BASE_PARAMETER* record);
void ClearParameterRecord(X_INT_PARAMETER* record);
void ClearParameterRecord(X_ENUM_PARAMETER* record);
