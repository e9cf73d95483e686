#pragma once

#include "common/qt/parameter.h"

#include <memory>
#include <string>
#include <unordered_map>

// Keeps the placeholder parameters of Parameters lookups alive, and their
// targets, for the rest of the run (they are handed out and never freed).
// Thread-safe.
void keep_parameter_placeholder(Parameter* placeholder, std::shared_ptr<void> target);

// The parameters of one component keyed by its id enumeration E. Owns them.
//
// A typed lookup never yields null: an id the set lacks gives a new placeholder
// named "UNKNOWN_SAFETY_<TYPE>::<id>", bound to a variable of its own, that is
// not entered in the set.
template <class E>
class Parameters
{
public:
    using Map = std::unordered_map<int, Parameter*>;
    using const_iterator = typename Map::const_iterator;

    Parameters() = default;
    ~Parameters() { Clear(); }

    Parameters(Parameters const&) = delete;
    Parameters& operator=(Parameters const&) = delete;

    // Stores the parameter under the id and takes it over; a parameter stored
    // there before is deleted.
    void Insert(E id, Parameter* parameter)
    {
        Parameter*& slot = mParameters[static_cast<int>(id)];
        if (slot != parameter) {
            Parameter* old = slot;
            slot = parameter;
            delete old;
        }
    }

    // Deletes every parameter held.
    void Clear()
    {
        Map old;
        old.swap(mParameters);
        for (auto& entry : old)
            delete entry.second;
    }

    // The parameter under the id, or null.
    Parameter* Get(E id) const
    {
        auto it = mParameters.find(static_cast<int>(id));
        return it == mParameters.end() ? nullptr : it->second;
    }

    ParameterInt* GetInt(E id) const
    {
        if (auto* p = dynamic_cast<ParameterInt*>(Get(id)))
            return p;
        auto target = std::make_shared<int>(0);
        auto* p = new ParameterInt(target.get(), static_cast<int>(id), PlaceholderName("INT", id), 0, 0, 1);
        keep_parameter_placeholder(p, target);
        return p;
    }

    ParameterFloat* GetFloat(E id) const
    {
        if (auto* p = dynamic_cast<ParameterFloat*>(Get(id)))
            return p;
        auto target = std::make_shared<float>(0.0f);
        auto* p = new ParameterFloat(target.get(), static_cast<int>(id), PlaceholderName("FLOAT", id), 0.0f,
                                     0.0f, 1.0f);
        keep_parameter_placeholder(p, target);
        return p;
    }

    ParameterBool* GetBool(E id) const
    {
        if (auto* p = dynamic_cast<ParameterBool*>(Get(id)))
            return p;
        auto target = std::make_shared<bool>(false);
        auto* p = new ParameterBool(target.get(), static_cast<int>(id), PlaceholderName("BOOL", id), false);
        keep_parameter_placeholder(p, target);
        return p;
    }

    ParameterEnum* GetEnum(E id) const
    {
        if (auto* p = dynamic_cast<ParameterEnum*>(Get(id)))
            return p;
        enum Placeholder : int
        {
            PLACEHOLDER_NONE = 0
        };
        auto target = std::make_shared<Placeholder>(PLACEHOLDER_NONE);
        auto* p = new ParameterEnumTarget<Placeholder>(target.get(), static_cast<int>(id),
                                                       PlaceholderName("ENUM", id), PLACEHOLDER_NONE);
        keep_parameter_placeholder(p, target);
        return p;
    }

    // The first parameter, in the map's order, with exactly this name, or null.
    Parameter* FindByName(std::string const& name) const
    {
        for (auto const& entry : mParameters) {
            if (entry.second && entry.second->GetName() == name)
                return entry.second;
        }
        return nullptr;
    }

    // Copies the other set's values: a parameter this set holds takes the other's
    // value (and ranges) through SetValueFrom, announcing only a real change; an id
    // it lacks gets a listener-free clone that keeps the source's target.
    void SetValuesFrom(Parameters const& other)
    {
        for (auto const& entry : other.mParameters) {
            Parameter* source = entry.second;
            if (!source)
                continue;
            auto it = mParameters.find(entry.first);
            if (it != mParameters.end() && it->second) {
                it->second->SetValueFrom(source);
            } else {
                std::unique_ptr<Parameter> clone(source->Clone());
                clone->ClearOnChangeCallbacks();
                Parameter*& slot = mParameters[entry.first];
                slot = clone.release();
            }
        }
    }

    // Walking, in the map's order.
    const_iterator begin() const { return mParameters.begin(); }
    const_iterator end() const { return mParameters.end(); }
    std::size_t Size() const { return mParameters.size(); }

private:
    static std::string PlaceholderName(char const* type, E id)
    {
        return std::string("UNKNOWN_SAFETY_") + type + "::" + std::to_string(static_cast<int>(id));
    }

    Map mParameters;
};
