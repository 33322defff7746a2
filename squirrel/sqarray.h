// SQArray: the script array, a vector of counted values. Removing elements
// shrinks the storage to the size once it is at most a quarter of the
// capacity (and more than 4 elements remain).
#pragma once

#include "sqobject.h"

struct SQArray : SQCollectable {
private:
    SQArray(SQSharedState *ss, SQInteger nsize);

public:
    ~SQArray() override;
    static SQArray *Create(SQSharedState *ss, SQInteger nInitialSize);
    void Mark(SQCollectable **chain) override;
    SQObjectType GetType() override { return SQT_ARRAY; }
    void Finalize() override { _values.resize(0); }
    void Release() override;

    bool Get(SQInteger nidx, SQObjectPtr &val) const
    {
        if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
            val = _realval(_values[(SQUnsignedInteger)nidx]);
            return true;
        }
        return false;
    }
    bool Set(SQInteger nidx, const SQObject &val)
    {
        if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
            _values[(SQUnsignedInteger)nidx] = val;
            return true;
        }
        return false;
    }
    SQInteger Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
    SQArray *Clone() const;
    SQInteger Size() const { return (SQInteger)_values.size(); }
    void Resize(SQInteger size, const SQObject &fill = SQObjectPtr());
    void Reserve(SQInteger size) { _values.reserve((SQUnsignedInteger)size); }
    void Append(const SQObject &o) { _values.push_back(o); }
    void Extend(const SQArray *a);
    SQObjectPtr &Top() { return _values.top(); }
    void Pop();
    bool Insert(SQInteger idx, const SQObject &val);
    bool Remove(SQInteger idx);
    void Reverse();

    sqvector<SQObjectPtr> _values;

private:
    void ShrinkIfNeeded();
};
