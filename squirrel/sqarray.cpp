// Array operations: growth, shrinking after removals, iteration and cloning.
#include "sqarray.h"

#include "sqstate.h"

SQArray::SQArray(SQSharedState *ss, SQInteger nsize)
{
    _values.resize((SQUnsignedInteger)nsize);
    // Links the new array into the shared state's collector chain; the destructor unlinks it from
    // the same chain.
    sq_gc_add_to_chain(ss, this);
}

SQArray::~SQArray()
{
    sq_gc_remove_from_chain(_sharedstate, this);
}

SQArray *SQArray::Create(SQSharedState *ss, SQInteger nInitialSize)
{
    SQArray *a;
    SQ_NEW_OBJECT(a, SQArray, ss, nInitialSize);
    return a;
}

void SQArray::Release()
{
    sq_delete_object(this, sizeof(SQArray));
}

void SQArray::Mark(SQCollectable **chain)
{
    // Returning on an already marked array stops cycles, such as an array that holds itself, from
    // recursing forever.
    if (IsMarked())
        return;
    SetMarked();
    for (SQUnsignedInteger i = 0; i < _values.size(); i++)
        SQSharedState::MarkObject(_values[i], chain);
    SQSharedState::MoveToChain(this, chain);
}

SQInteger SQArray::Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const
{
    // A non-integer position starts the walk at index 0. The result is the next position, or -1 at
    // the end: with 2 elements, positions 0, 1 and 2 return 1, 2 and -1.
    SQInteger idx = type(refpos) == SQT_INTEGER ? _integer(refpos) : 0;
    if (idx >= 0 && idx < (SQInteger)_values.size()) {
        outkey = idx;
        outval = _realval(_values[(SQUnsignedInteger)idx]);
        return idx + 1;
    }
    return -1;
}

SQArray *SQArray::Clone() const
{
    SQArray *a = Create(_sharedstate, 0);
    a->_values.copy(_values);
    return a;
}

void SQArray::ShrinkIfNeeded()
{
    // Arrays of 4 or fewer elements never shrink. With 5 elements and capacity 20, 5 <= 20/4
    // holds, so the storage shrinks.
    if (_values.size() > 4 && _values.size() <= _values.capacity() / 4)
        _values.shrinktofit();
}

void SQArray::Resize(SQInteger size, const SQObject &fill)
{
    _values.resize((SQUnsignedInteger)size, SQObjectPtr(fill));
    ShrinkIfNeeded();
}

void SQArray::Extend(const SQArray *a)
{
    // The count is taken first, so extending an array with itself doubles it once.
    SQUnsignedInteger n = a->_values.size();
    for (SQUnsignedInteger i = 0; i < n; i++)
        Append(a->_values[i]);
}

void SQArray::Pop()
{
    _values.pop_back();
    ShrinkIfNeeded();
}

bool SQArray::Insert(SQInteger idx, const SQObject &val)
{
    // Unlike Remove, idx equal to the size is accepted and appends.
    if (idx < 0 || idx > (SQInteger)_values.size())
        return false;
    _values.insert((SQUnsignedInteger)idx, val);
    return true;
}

bool SQArray::Remove(SQInteger idx)
{
    if (idx < 0 || idx >= (SQInteger)_values.size())
        return false;
    _values.remove((SQUnsignedInteger)idx);
    ShrinkIfNeeded();
    return true;
}

void SQArray::Reverse()
{
    SQUnsignedInteger n = _values.size();
    // With an odd count the middle element stays in place; for n=5, i runs 0 and 1.
    for (SQUnsignedInteger i = 0; i < n / 2; i++)
        _Swap(_values[i], _values[n - 1 - i]);
}
