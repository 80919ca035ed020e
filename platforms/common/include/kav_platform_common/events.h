#pragma once
// Events: compact records with a numeric id, log levels and packed typed arguments. Their texts live
// in the event metadata file; the message given to send() only documents the event in the source.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include <vidi/topics/event.h>

namespace events
{

enum class LogLevel : uint8_t {
	Emergency = 0,
	Alert = 1,
	Critical = 2,
	Error = 3,
	Warning = 4,
	Notice = 5,
	Info = 6,
	Debug = 7,
	Protocol = 8,
	Disabled = 9,
};

enum class LogLevelInternal : uint8_t {
	Emergency = 0,
	Alert = 1,
	Critical = 2,
	Error = 3,
	Warning = 4,
	Notice = 5,
	Info = 6,
	Debug = 7,
	Protocol = 8,
	Disabled = 9,
};

struct LogLevels {
	LogLevel external;            // for the ground station
	LogLevelInternal internal;    // for the log
};

// Bits 24..31 of an event id: the component.
enum class Component : uint8_t {
	Common = 0,
	Kav = 1,
};

constexpr uint32_t event_id(Component component, uint32_t number)
{
	return (uint32_t(component) << 24) | (number & 0xffffffu);
}

namespace detail
{
constexpr uint32_t fnv1a32(const char *text, uint32_t hash = 0x811c9dc5u)
{
	return *text == '\0' ? hash : fnv1a32(text + 1, (hash ^ uint8_t(*text)) * 0x01000193u);
}
} // namespace detail

// The id of one of this firmware's events by its name in the event metadata file: the low 24 bits
// of the name's FNV-1a hash (the metadata generator computes the same).
constexpr uint32_t ID(const char *name)
{
	return event_id(Component::Kav, detail::fnv1a32(name));
}

constexpr size_t kMaxArgumentBytes = sizeof(event_s::arguments);

namespace detail
{

template<typename T>
struct ArgumentType {
	using type = std::conditional_t<std::is_enum<T>::value, std::underlying_type<T>, std::decay<T>>;
};

// The stored type of an argument: enumerations take their declared type.
template<typename T>
using stored_t = typename ArgumentType<T>::type::type;

template<typename T>
constexpr size_t argument_size()
{
	using S = stored_t<T>;
	static_assert(std::is_integral<S>::value || std::is_same<S, float>::value,
		      "event arguments are integers, floats or enumerations");
	return sizeof(S);
}

template<typename... Args>
constexpr size_t arguments_size()
{
	return (size_t(0) + ... + argument_size<Args>());
}

template<size_t N> struct UnsignedOfSize;
template<> struct UnsignedOfSize<1> { using type = uint8_t; };
template<> struct UnsignedOfSize<2> { using type = uint16_t; };
template<> struct UnsignedOfSize<4> { using type = uint32_t; };
template<> struct UnsignedOfSize<8> { using type = uint64_t; };

// Stores the value little-endian at dest; returns the bytes written.
template<typename T>
size_t store(uint8_t *dest, T value)
{
	using S = stored_t<T>;
	using U = typename UnsignedOfSize<sizeof(S)>::type;
	const S v = static_cast<S>(value);
	U bits;
	memcpy(&bits, &v, sizeof(S));

	for (size_t i = 0; i < sizeof(S); ++i) {
		dest[i] = uint8_t(uint64_t(bits) >> (8 * i));
	}

	return sizeof(S);
}

} // namespace detail

// Fills the record's id, levels and arguments (packed without padding, little-endian, in order);
// timestamp and sequence are left 0.
template<typename... Args>
void pack(event_s &event, uint32_t id, const LogLevels &log_levels, Args... args)
{
	static_assert(detail::arguments_size<Args...>() <= kMaxArgumentBytes, "event arguments exceed 25 bytes");
	memset(&event, 0, offsetof(event_s, log_levels));
	event.id = id;
	event.log_levels = uint8_t(uint8_t(log_levels.external) | (uint8_t(log_levels.internal) << 4));
	size_t offset = 0;
	((offset += detail::store(event.arguments + offset, args)), ...);
	(void)offset;
}

// Stamps the record with the time and the next sequence number and publishes it.
void send(event_s &event);

template<typename... Args>
void send(uint32_t id, const LogLevels &log_levels, const char *message, Args... args)
{
	(void)message;
	event_s event;
	pack(event, id, log_levels, args...);
	send(event);
}

} // namespace events
