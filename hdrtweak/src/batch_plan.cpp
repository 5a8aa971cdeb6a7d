// A batch's operations read once, before any file is opened (batch.h's
// EditPlan): each keyword's field, each value in its type, or why the
// text cannot be the edit.  What no file changes is refused here, in the
// order a file's edit would meet it; batch.cpp judges the rest per file.
#include "batch.h"
#include "file_edit.h"

#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

// The field of an edit: a keyword, or HIERARCH and its words.  A field
// longer than a keyword's eight columns is refused: an edit of many files
// does not guess which keyword was meant.  With `named_by_standard`, a
// name FITS does not allow is refused too (a rename has a rule of its own).
bool read_field(const char *text, size_t length, FieldName *field, const char **problem,
                bool named_by_standard = true)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    size_t limit = 0;
    switch (read_field_name(text, length, field, &limit)) {
    case FieldLength::fits:
        if (named_by_standard && !names_valid_keyword(*field)) {
            *problem = "not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" and \"_\", or "
                       "HIERARCH and words without \"=\")";
            return false;
        }
        return true;
    case FieldLength::empty:
        *problem = "no keyword given";
        return false;
    case FieldLength::too_long:
        if (limit == longest_hierarch_field) {
            *problem = "field name too long (more than 76 characters)";
            return false;
        }
        [[fallthrough]];
    case FieldLength::cut:
        *problem = "keyword longer than 8 characters (a longer one is a HIERARCH keyword)";
        return false;
    }
    return false;
}

// The reading of an operation's text, which no file changes: its keyword
// (and for -s its value, for --rename the new keyword), or why the text
// cannot be this edit.  The refusals come in the order a file's edit
// would meet them.
void read_set(PlannedOperation *p)
{
    const char *text = p->op->text;
    const char *equals = strchr(text, '=');
    if (equals == nullptr) {
        p->problem = "expected KEY=VALUE";
        return;
    }
    if (!read_field(text, static_cast<size_t>(equals - text), &p->field, &p->problem))
        return;
    if (fits_value_read(equals + 1, p->value, &p->value_problem) != 0) {
        free(p->value);
        p->value = nullptr;
    }
}

void read_delete(PlannedOperation *p)
{
    if (!read_field(p->op->text, strlen(p->op->text), &p->field, &p->problem))
        return;
    const FieldName &field = p->field;
    if (!field.hierarch && (is_end_key(field.key) || memcmp(field.key, "        ", 8) == 0 ||
                            memcmp(field.key, "CONTINUE", 8) == 0))
        p->problem = "refusing to delete this card";
    else if (!field.hierarch && lays_out_data(field.keyword))
        p->problem = layout_refusal;
}

void read_rename(PlannedOperation *p)
{
    const char *text = p->op->text;
    const char *equals = strchr(text, '=');
    if (equals == nullptr) {
        p->problem = "expected OLD=NEW";
        return;
    }
    FieldName &from = p->field, &to = p->to;
    if (!read_field(text, static_cast<size_t>(equals - text), &from, &p->problem, false) ||
        !read_field(equals + 1, strlen(equals + 1), &to, &p->problem, false))
        return;
    if (from.hierarch || to.hierarch || !fits_keyword_is_valid(from.keyword) ||
        !fits_keyword_is_valid(to.keyword) || strcmp(from.keyword, "END") == 0 ||
        strcmp(to.keyword, "END") == 0 || strcmp(from.keyword, "CONTINUE") == 0 ||
        strcmp(to.keyword, "CONTINUE") == 0)
        p->problem = "only a keyword of up to 8 letters, digits, \"-\" and \"_\" can "
                     "be renamed, and only to one";
    else if (lays_out_data(from.keyword) || lays_out_data(to.keyword))
        p->problem = layout_refusal;
}

void read_commentary(PlannedOperation *p)
{
    if (!is_fits_text(p->op->text))
        p->problem = "a character that FITS does not allow (printable ASCII only)";
}

} // namespace

EditPlan::~EditPlan()
{
    for (int i = 0; i < count_; ++i)
        free(operations_[i].value);
    free(operations_);
}

Outcome EditPlan::read(const Settings &s)
{
    operations_ = static_cast<PlannedOperation *>(
        calloc(s.operation_count > 0 ? static_cast<size_t>(s.operation_count) : 1,
               sizeof(PlannedOperation)));
    if (operations_ == nullptr)
        return failure("Out of memory", "");
    for (int i = 0; i < s.operation_count; ++i) {
        PlannedOperation *p = &operations_[count_++];
        p->op = &s.operations[i];
        switch (p->op->kind) {
        case Operation::Kind::set:
            p->value = static_cast<fits_typed_value *>(malloc(sizeof(fits_typed_value)));
            if (p->value == nullptr)
                return failure("Out of memory", "");
            read_set(p);
            break;
        case Operation::Kind::remove:
            read_delete(p);
            break;
        case Operation::Kind::rename:
            read_rename(p);
            break;
        case Operation::Kind::history:
        case Operation::Kind::comment:
            read_commentary(p);
            break;
        case Operation::Kind::cell:
            break;
        }
    }
    return success();
}

} // namespace hdrtweak
