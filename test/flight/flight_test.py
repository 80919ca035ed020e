#!/usr/bin/env python3
"""Flights of the booted image in the simulated world, judged on the world's truth log.

The first flight (quad X, position mode by the scenario's sticks: climb to about 5 m, hold 20 s,
descend, land, disarm) through the whole chain, the same with other modes, sticks, rotor layouts and
scenario faults, and the set-up and scenarios they need.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = None
HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "..", "..", "platforms", "host", "world", "scenarios")
# Times of the first flight (virtual seconds from boot; the sticks are the scenarios': arming by the
# stick gesture at 20-22 s, the climb ends at 30 s, the descent starts at 56 s): the hover judged and
# the end of the run.
HOLD_S = (33.0, 53.0)
END_S = 85


def run_image(root, stdin, args=(), timeout=300):
    return subprocess.run([IMAGE, "--root", root, "--pace", "0", *args], input=stdin, capture_output=True,
                          text=True, timeout=timeout)


def read_truth(path):
    with open(path) as f:
        lines = f.read().splitlines()
    columns = lines[0][1:].split()
    return [dict(zip(columns, map(float, line.split()))) for line in lines[1:]]


def heading_deg(sample):
    qw, qx, qy, qz = sample["qw"], sample["qx"], sample["qy"], sample["qz"]
    return math.degrees(math.atan2(2 * (qw * qz + qx * qy), 1 - 2 * (qy * qy + qz * qz)))


def at_time(truth, t_s):
    return next(s for s in truth if s["time_us"] >= t_s * 1e6)


def motors(sample):
    return [v for k, v in sample.items() if k.startswith("motor")]


# The ESCs on bidirectional DShot600 with their serial telemetry on GPS 2, checked before arming.
DSHOT_SETUP = "param set PWM_AUX_TIM0 -6\nparam set DSHOT_TEL_CFG 202\nparam set COM_ARM_CHK_ESCS 1\n"
AVIONICS_A = 0.5   # the world's battery: drawn beside the motors whenever powered


def esc_reports(out):
    """The esc entries of the last "listener esc_status": dicts of their numeric fields."""
    text = out[out.rindex("TOPIC: esc_status"):]
    reports = []
    for block in re.split(r"\n  esc\[\d+\] \(esc_report\):", text)[1:]:
        fields = {}
        for m in re.finditer(r"^ {4}(\w+): (-?[\d.]+)", block, re.M):
            fields.setdefault(m.group(1), float(m.group(2)))
        reports.append(fields)
    return reports


def judge_hover(truth, start_s, end_s, height, drift_limit):
    """Faults of a hover between two times: height off by more than 0.3 m, horizontal drift beyond
    the limit, a motor saturated (at 0 or 1) for more than 0.5 s."""
    faults = []
    hold = [s for s in truth if start_s * 1e6 <= s["time_us"] <= end_s * 1e6]
    if not hold:
        return ["no samples in the hover"]
    h = [-s["down_m"] for s in hold]
    if max(abs(v - height) for v in h) > 0.3:
        faults.append(f"height {min(h):.2f}..{max(h):.2f} m, not {height} +- 0.3 m")
    n0, e0 = hold[0]["north_m"], hold[0]["east_m"]
    drift = max(math.hypot(s["north_m"] - n0, s["east_m"] - e0) for s in hold)
    if drift > drift_limit:
        faults.append(f"drift {drift:.2f} m over {drift_limit} m")
    run = 0
    for s in hold:
        run = run + 1 if any(m <= 0.0 or m >= 1.0 for m in motors(s)) else 0
        if run > 25:   # 50 Hz samples: 0.5 s
            faults.append(f"a motor saturated for more than 0.5 s at {s['time_us'] * 1e-6:.1f} s")
            break
    return faults


class FlightTest(unittest.TestCase):
    def test_the_same_scenario_twice_writes_the_same_truth(self):
        scenario = os.path.join(SCENARIOS, "windy_field.scn")
        truths = []
        for _ in range(2):
            with tempfile.TemporaryDirectory() as root:
                p = run_image(root, "usleep 20000000\n",
                              args=("--airframe", "4001", "--scenario", scenario, "--truth", "flight.truth"))
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                with open(os.path.join(root, "flight.truth"), "rb") as f:
                    # the 20 s the shell waited (the end of the shell's input comes at wall-clock time)
                    lines = f.read().splitlines(keepends=True)
                    truths.append(b"".join(l for l in lines if l.startswith(b"#") or int(l.split()[0]) <= 20000000))
        self.assertEqual(truths[0], truths[1])
        truth = [dict(zip(truths[0].decode().splitlines()[0][1:].split(), map(float, line.split())))
                 for line in truths[0].decode().splitlines()[1:]]
        self.assertGreaterEqual(len(truth), 50 * 20 - 1)
        # at rest in the wind: on the ground where it started
        self.assertTrue(all(s["down_m"] == 0.0 and s["north_m"] == 0.0 and s["east_m"] == 0.0 for s in truth))

    def test_a_bad_scenario_is_refused_at_start(self):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "bad.scn")
            with open(path, "w") as f:
                f.write("wind 0 5\nat 10 stick 0 0 0 0.5\nat 9 fault gnss\n")
            p = run_image(os.path.join(root, "instance"), "", args=("--scenario", path))
        self.assertEqual(p.returncode, 2)
        self.assertIn(f"scenario {path}: line 3: time out of order", p.stderr)

    def test_a_vehicle_set_up_for_flight(self):
        """--vehicle-setup: the board's sensors calibrated (their device ids and a priority in the slots)
        and the motors of the world's vehicle on the outputs with the motor range; the outputs of the
        six that have no rotor keep no function."""
        for airframe, motors in (("4001", 4), ("6001", 6), ("8001", 6)):
            with self.subTest(airframe=airframe), tempfile.TemporaryDirectory() as root:
                p = run_image(root, "usleep 4000000\ncommander check\nusleep 500000\npwm_out status\n",
                              args=("--airframe", airframe, "--vehicle-setup"))
                out = p.stdout + p.stderr
                self.assertNotIn("uncalibrated", out)
                self.assertNotIn("compass (required", out)
                for n in range(6):
                    if n < motors:
                        self.assertRegex(out, r"Channel  %d: func: %d, value: 1000.00, .*min: 1100, max: 1900" % (n, 101 + n))
                    else:
                        self.assertRegex(out, r"Channel  %d: func:   0," % n)
        # an existing instance keeps its parameters: the option sets up only a new one
        with tempfile.TemporaryDirectory() as root:
            run_image(root, "param set PWM_AUX_FUNC1 0\nparam save\n", args=("--airframe", "4001", "--vehicle-setup"))
            p = run_image(root, "usleep 1000000\npwm_out status\n", args=("--vehicle-setup",))
            self.assertRegex(p.stdout, r"Channel  0: func:   0,")
            self.assertRegex(p.stdout, r"Channel  1: func: 102,")

    def fly(self, scenario, drift, mode="Position", before_arming="", airframe="4001", setup="", after="",
            hold=HOLD_S, end=END_S, image_args=()):
        """One first flight by the scenario's sticks, judged on the truth over the hover between the
        times of hold; before_arming is typed at 19 s, after at the end; setup, when given, on a first
        boot of the new instance (its parameters then apply from boot on); image_args go to the image
        of the flight. Returns the console and the truth up to the end of the run."""
        commands = "usleep %d\n%susleep %d\ncommander status\n%s" % (19000000, before_arming, (end - 19) * 1000000,
                                                                after)
        with tempfile.TemporaryDirectory() as root:
            if setup:
                run_image(root, setup + "usleep 1000000\n", args=("--airframe", airframe, "--vehicle-setup"))
            p = run_image(root, commands,
                          args=("--airframe", airframe, "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, scenario), "--truth", "flight.truth", *image_args))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        self.assertIn("INFO  [commander] Armed by stick gesture", out)
        self.assertIn("navigation mode: %s\n" % mode, out)
        self.assertGreater(max(-s["down_m"] for s in truth), 4.0, out)
        height = -next(s for s in truth if s["time_us"] >= hold[0] * 1e6)["down_m"]
        self.assertEqual(judge_hover(truth, hold[0], hold[1], height, drift), [])
        self.assertAlmostEqual(height, 5.0, delta=1.0)
        self.assertIn("Disarmed by landing", out)
        last = truth[-1]
        self.assertEqual(last["down_m"], 0.0)
        self.assertTrue(all(m == 0.0 for m in motors(last)), "disarmed at the end")
        # the image ends at wall-clock time after the shell's last command: compare up to it
        return out, [s for s in truth if s["time_us"] <= end * 1e6]

    def test_first_flight_in_position_mode(self):
        """The first flight of a new user: the default quad X set up by --vehicle-setup, armed by the
        stick gesture and flown by the scenario's sticks in position mode (the transmitter's mode
        switch); nothing is typed."""
        flights = []
        for scenario, drift in (("first_flight_calm.scn", 0.5), ("first_flight_windy.scn", 1.5),
                                ("first_flight_calm.scn", 0.5)):
            with self.subTest(scenario=scenario):
                flights.append(self.fly(scenario, drift)[1])
        self.assertEqual(flights[0], flights[2], "the same flight twice")

    def test_the_first_flight_in_altitude_mode(self):
        """The same sticks in altitude mode (chosen from the shell before arming): the height is
        held the same; without wind the vehicle keeps its place on its attitude alone, as well as its level
        calibration allows (a residual of 0.1 deg, the calibration's bound, drifts it some 0.8 m here)."""
        self.fly("first_flight_calm.scn", 1.0, mode="Altitude", before_arming="commander mode altctl\n")

    def test_the_quad_plus_and_the_hexa_fly_the_first_flight(self):
        with open(os.path.join(SCENARIOS, "first_flight_calm.scn")) as f:
            calm = f.read()
        for airframe, vehicle in (("5001", "quad_plus"), ("6001", "hexa_x")):
            with self.subTest(airframe=airframe), tempfile.TemporaryDirectory() as root:
                path = os.path.join(root, vehicle + ".scn")
                with open(path, "w") as f:
                    f.write(calm.replace("vehicle quad_x", "vehicle " + vehicle))
                self.fly(path, 0.5, airframe=airframe)

    def test_the_helicopter_flies_the_first_flight_after_its_spool_up(self):
        """The helicopter (16001: main rotor, tail rotor, three swash-plate servos) set up by
        --vehicle-setup: the main rotor spools up over COM_SPOOLUP_TIME (10 s) after arming, then the
        first flight's sticks 10 s later fly it, judged as the first flight over the same hover."""
        out, truth = self.fly("first_flight_helicopter.scn", 0.5, airframe="16001", hold=(43.0, 63.0), end=95,
                              after="control_allocator status\n")
        self.assertIn("Effectiveness Source: Helicopter", out)
        armed = next(s for s in truth if s["motor1"] > 0.0)["time_us"] * 1e-6
        # the throttle ramps from 0 to 1 in 10 s: 1100 to 1900 us, the world's 0.1 to 0.9 (the head speed);
        # the vehicle stays on the ground
        self.assertAlmostEqual(at_time(truth, armed + 5.0)["motor1"], 0.5, delta=0.03)
        self.assertAlmostEqual(at_time(truth, armed + 10.5)["motor1"], 0.9, delta=0.005)
        self.assertTrue(all(s["down_m"] == 0.0 for s in truth if s["time_us"] < (armed + 10.0) * 1e6))
        hover = [s for s in truth if 43e6 <= s["time_us"] <= 63e6]
        self.assertLess(max(abs(heading_deg(s) - heading_deg(hover[0])) for s in hover), 2.0)
        # collective about 0.2 on each swash-plate servo in the hover, as the pitch curve's middle
        for servo in ("servo1", "servo2", "servo3"):
            self.assertAlmostEqual(sum(s[servo] for s in hover) / len(hover), 0.2, delta=0.02)

    def test_the_first_flight_on_bidirectional_dshot(self):
        """The quad's motors on DShot600 with bidirectional telemetry (PWM_AUX_TIM0 -6): the same
        first flight, every ESC online with its rpm."""
        out, _ = self.fly("first_flight_calm.scn", 0.5, setup="param set PWM_AUX_TIM0 -6\n",
                          after="dshot status\n")
        self.assertIn("  Output Mask:        0x0f (4 channels)", out)
        for ch in range(4):
            self.assertRegex(out, r"  %d +%d +Online " % (ch, ch + 1))
        self.assertNotIn("Cycle not complete", out)

    def test_dshot_telemetry_in_the_hover_matches_the_world(self):
        """Bidirectional DShot600 and the ESCs' serial telemetry on GPS 2 (DSHOT_TEL_CFG 202) in the
        first flight: in the hover each ESC's rpm is its rotor's within 1 %, its voltage the battery's
        and the currents of the four add up to the battery's less the avionics'."""
        out, truth = self.fly("first_flight_calm.scn", 0.5, setup=DSHOT_SETUP,
                              before_arming="usleep 26000000\nlistener esc_status\n", after="dshot status\n")
        self.assertIn("  Serial Telemetry:   Enabled", out)
        for ch in range(4):
            self.assertRegex(out, r"  %d +%d +Online +Online " % (ch, ch + 1))
        escs = esc_reports(out)
        self.assertGreaterEqual(len(escs), 4, out)
        current = 0.0
        for n, esc in enumerate(escs[:4]):
            sample = min(truth, key=lambda s: abs(s["time_us"] - esc["timestamp"]))
            rpm = sample["rpm%d" % (n + 1)]
            self.assertGreater(rpm, 1000.0)
            self.assertAlmostEqual(esc["esc_rpm"], rpm, delta=0.01 * rpm, msg=n)
            self.assertAlmostEqual(esc["esc_voltage"], sample["battery_v"], delta=0.015, msg=n)
            current += esc["esc_current"]
        self.assertAlmostEqual(current + AVIONICS_A, sample["battery_a"], delta=0.1)

    def test_a_silent_dshot_esc_is_offline(self):
        """An ESC that falls silent on the ground ("fault esc 3") is reported offline by the ESC check
        (COM_ARM_CHK_ESCS 1) and by dshot status; the others stay online."""
        with tempfile.TemporaryDirectory() as root:
            run_image(root, DSHOT_SETUP + "usleep 1000000\n", args=("--airframe", "4001", "--vehicle-setup"))
            scenario = os.path.join(root, "silent_esc.scn")
            with open(scenario, "w") as f:
                f.write("vehicle quad_x\nat 14 fault esc 3\n")
            p = run_image(root, "usleep 13000000\nlistener esc_status\nusleep 3000000\necho silent\n"
                          "commander check\ndshot status\n",
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario", scenario))
        out = p.stdout + p.stderr
        before, after = out.split("silent\n", 1)
        self.assertIn("esc_online_flags: 15 (0b1111)", before)
        self.assertIn("ESC3 offline.", after)
        self.assertNotRegex(after, r"ESC[124] ")
        self.assertRegex(after, r"  2 +3 +Offline +Offline ")
        for ch in (0, 1, 3):
            self.assertRegex(after, r"  %d +%d +Online +Online " % (ch, ch + 1))

    def test_the_first_flight_on_an_ashtech_receiver(self):
        """The same first flight with an Ashtech MB-Two on GPS 1 in place of the u-blox (GPS_1_PROTOCOL 3):
        its fixes carry the estimator through the flight."""
        out, _ = self.fly("first_flight_calm.scn", 0.5, setup="param set GPS_1_PROTOCOL 3\n",
                          image_args=("--serial-part", "/dev/ttyS2=ashtech"), after="gps status\n")
        self.assertIn("protocol: ASHTECH", out)

    def test_the_first_flight_on_a_septentrio_receiver(self):
        """The same first flight with a Septentrio receiver speaking SBF on GPS 1 in place of the
        u-blox (SEP_PORT1_CFG 201, --serial-part): its fixes carry the estimator through the flight."""
        out, _ = self.fly("first_flight_calm.scn", 0.5, setup="param set SEP_PORT1_CFG 201\n",
                          image_args=("--serial-part", "/dev/ttyS2=septentrio"), after="septentrio status\n")
        self.assertIn("Starting GPS Port on /dev/ttyS2", out)
        self.assertIn("health: OK, port: /dev/ttyS2", out)
        self.assertNotIn("Receiver unhealthy", out)

    def test_the_pilot_moves_and_turns_the_vehicle_in_position_mode(self):
        """Each stick moves the vehicle its way (pitch back: south, roll right: east, yaw right:
        clockwise) and centred sticks hold it where it stopped."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep %d\n" % (END_S * 1000000),
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "manoeuvres_calm.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        start, back, right, turned = (at_time(truth, t) for t in (35, 41, 45, 48))
        self.assertLess(back["north_m"] - start["north_m"], -10.0)
        self.assertLess(back["vn_m_s"], -2.0)
        self.assertLess(abs(back["east_m"] - start["east_m"]), 0.5)
        self.assertGreater(right["east_m"] - back["east_m"], 5.0)
        self.assertGreater(heading_deg(turned) - heading_deg(right), 60.0)
        hold = [s for s in truth if 50e6 <= s["time_us"] <= 56e6]   # the calm hover's limits
        self.assertLess(max(math.hypot(s["north_m"] - hold[0]["north_m"], s["east_m"] - hold[0]["east_m"])
                            for s in hold), 0.5)
        self.assertLess(max(abs(heading_deg(s) - heading_deg(hold[0])) for s in hold), 2.0)
        self.assertLess(max(abs(s["down_m"] - hold[0]["down_m"]) for s in hold), 0.3)
        self.assertIn("Disarmed by landing", out)

    def test_at_a_heading_of_90_the_sticks_move_the_vehicle_along_its_body_axes(self):
        """Turned to the east in the hover (manoeuvres_heading_90.scn), pitch forward moves the vehicle
        along its heading and roll right 90 degrees clockwise of it; from a first guess of 0.4 the
        estimated hover thrust becomes the world's motor command in the hover (the quad X hovers at half
        command)."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 19000000\nparam set MPC_THR_HOVER 0.4\nusleep 34000000\n"
                          "listener hover_thrust_estimate\nusleep %d\n" % ((END_S - 53) * 1000000),
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "manoeuvres_heading_90.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        turned, forward, right = (at_time(truth, t) for t in (39, 45, 51))
        heading = heading_deg(turned)
        self.assertAlmostEqual(heading, 90.0, delta=30.0)
        self.assertLess(max(abs(heading_deg(s) - heading) for s in truth if 39e6 <= s["time_us"] <= 56e6), 5.0)

        def course(a, b):
            """Direction (degrees clockwise from north) and length of the track from a to b."""
            dn, de = b["north_m"] - a["north_m"], b["east_m"] - a["east_m"]
            return math.degrees(math.atan2(de, dn)), math.hypot(dn, de)

        for (a, b, expected, name) in ((turned, forward, heading, "pitch forward"),
                                       (forward, right, heading + 90.0, "roll right")):
            direction, length = course(a, b)
            self.assertGreater(length, 4.0, name)
            self.assertLess(abs((direction - expected + 180.0) % 360.0 - 180.0), 15.0, name)

        estimate = re.search(r"hover_thrust: ([0-9.]+)\n", out)
        self.assertIsNotNone(estimate, out)
        self.assertIn("valid: True", out[estimate.end():])
        hover = [s for s in truth if 50e6 <= s["time_us"] <= 56e6]
        command = sum(sum(motors(s)) / len(motors(s)) for s in hover) / len(hover)
        self.assertAlmostEqual(command, 0.5, delta=0.02)
        self.assertAlmostEqual(float(estimate.group(1)), command, delta=0.02)
        self.assertIn("Disarmed by landing", out)

    def test_a_sensor_that_stops_answering_in_the_hover(self):
        """imu_fault_in_hover.scn silences the ICM-20602 at 40 s (and, with its name replaced, a
        barometer or the magnetometer): the system goes on with what is left and the hover, landing
        and disarm are as without the fault."""
        with open(os.path.join(SCENARIOS, "imu_fault_in_hover.scn")) as f:
            imu_fault = f.read()
        # the ICM-20602's instance times out and the selector takes one of the two ICM-20649s' instances
        cases = (("icm20602_spi4", "WARN  [ekf2] primary EKF changed 0 (timeout) -> 2"),
                 ("ms5611_spi4", "ERROR [vehicle_air_data] BARO #0 failed:  TIMEOUT!"),
                 ("rm3100_spi4", "ERROR [vehicle_magnetometer] MAG #0 failed:  TIMEOUT!"))
        for chip, reaction in cases:
            with self.subTest(chip=chip), tempfile.TemporaryDirectory() as root:
                path = os.path.join(root, chip + ".scn")
                with open(path, "w") as f:
                    f.write(imu_fault.replace("fault sensor icm20602_spi4", "fault sensor " + chip))
                out, _ = self.fly(path, 0.5)
                self.assertIn(reaction, out)

    def test_a_gnss_loss_in_the_hover_falls_back_to_altitude_mode(self):
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "usleep 50000000\ncommander status\nusleep %d\n" % ((END_S - 50) * 1000000),
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "gnss_loss_in_hover.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        self.assertIn("WARN  [failsafe] Failsafe activated", out)
        status = out[out.index("INFO  [commander] Armed\n"):]
        self.assertIn("navigation mode: Altitude\n", status)
        self.assertIn("in failsafe: yes", status)
        # the height is held without the receiver, the sticks land the vehicle
        hold = [-s["down_m"] for s in truth if 42e6 <= s["time_us"] <= 56e6]
        self.assertLess(max(hold) - min(hold), 0.6)
        self.assertGreater(min(hold), 4.0)
        self.assertIn("Disarmed by landing", out)
        self.assertEqual(truth[-1]["down_m"], 0.0)

    def test_a_link_loss_in_the_hover_lands_the_vehicle(self):
        """RC lost for good at 40 s in the hover with Land as the RC-loss action (NAV_RCL_ACT 3): the
        failsafe lands the vehicle where it was and it disarms on the ground."""
        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "param set NAV_RCL_ACT 3\nparam set COM_FAIL_ACT_T 0\nusleep 45000000\ncommander status\nusleep %d\n"
                          % ((END_S - 45) * 1000000),
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "link_loss_in_hover.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        self.assertIn("WARN  [failsafe] Failsafe activated", out)
        status = out[out.index("INFO  [commander] Armed\n"):]
        self.assertIn("navigation mode: Land\n", status)
        self.assertIn("in failsafe: yes", status)
        lost = at_time(truth, 40.0)
        self.assertLess(lost["down_m"], -4.0)
        down = next(s for s in truth if s["time_us"] > 40e6 and s["down_m"] == 0.0)
        self.assertLess(down["time_us"], 56e6)   # 5.4 m at the landing speed
        self.assertLess(math.hypot(down["north_m"] - lost["north_m"], down["east_m"] - lost["east_m"]), 1.0)
        self.assertIn("Disarmed by landing", out)
        self.assertTrue(all(m == 0.0 for m in motors(truth[-1])))

    def test_a_scenario_link_loss_silences_the_transmitter(self):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "link.scn")
            with open(path, "w") as f:
                f.write("at 1 stick 0 0 0 0.5\nat 6 fault link\nat 9 recover link\n")
            p = run_image(os.path.join(root, "i"), "usleep 5500000\nlistener manual_control_setpoint\n"
                          "usleep 3000000\nlistener manual_control_setpoint\nusleep 2000000\n"
                          "listener manual_control_setpoint\n", args=("--scenario", path))
        out = p.stdout + p.stderr
        valid = re.findall(r"    valid: (\w+)", out)
        self.assertEqual(valid, ["True", "False", "True"], out[-3000:])

    def test_a_geofence_breach_holds_or_lands_the_vehicle(self):
        """Flown into the fence: in manoeuvres_calm.scn the pilot pitches back (south at up to 3 m/s)
        towards the south edge of a 20 m square fence around home (the fence file on the SD card, the
        action Hold): the vehicle stops there and holds, the roll-right stick after it moves nothing.
        In the first flight with a maximum height of 3 m above home and the action Land, it lands
        where it is instead of climbing to 5 m."""
        with tempfile.TemporaryDirectory() as root:
            half = 10.0
            lat, lon = 47.397742, 8.545594
            dlat = half / 111195.0
            dlon = dlat / math.cos(math.radians(lat))
            os.makedirs(os.path.join(root, "i", "sdcard", "etc"))
            with open(os.path.join(root, "i", "sdcard", "etc", "geofence.txt"), "w") as f:
                f.write("0 2000\n" + "".join("%.9f %.9f\n" % (lat + a * dlat, lon + b * dlon)
                                             for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1))))
            p = run_image(os.path.join(root, "i"), "param set GF_ACTION 2\nusleep 46000000\ncommander status\n"
                          "usleep 9000000\n",
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "manoeuvres_calm.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "i", "flight.truth"))
        out = p.stdout + p.stderr
        self.assertIn("Geofence imported", out)
        status = out[out.index("INFO  [commander] Armed\n"):]
        self.assertIn("navigation mode: Hold\n", status)
        self.assertIn("in failsafe: yes", status)
        south = min(s["north_m"] for s in truth)
        self.assertLess(south, -half, "flew into the fence")
        self.assertGreater(south, -half - 4.0, "stopped at the fence (braking from 3 m/s)")
        hold = [s for s in truth if 48e6 <= s["time_us"] <= 55e6]
        self.assertLess(max(math.hypot(s["north_m"] - hold[0]["north_m"], s["east_m"] - hold[0]["east_m"])
                            for s in hold), 0.5)
        self.assertLess(abs(hold[0]["north_m"] + half), 2.0, "holding at the edge")
        self.assertLess(max(abs(s["east_m"]) for s in truth), 1.0, "the roll stick moves nothing in the hold")

        with tempfile.TemporaryDirectory() as root:
            p = run_image(root, "param set GF_MAX_VER_DIST 3\nparam set GF_ACTION 5\nusleep 45000000\n",
                          args=("--airframe", "4001", "--vehicle-setup", "--scenario",
                                os.path.join(SCENARIOS, "first_flight_calm.scn"), "--truth", "flight.truth"))
            truth = read_truth(os.path.join(root, "flight.truth"))
        out = p.stdout + p.stderr
        self.assertIn("WARN  [failsafe] Failsafe activated", out)
        top = max(-s["down_m"] for s in truth)
        self.assertGreater(top, 3.0)
        self.assertLess(top, 4.5, "no climb to the 5 m of the flight")
        self.assertIn("Disarmed by landing", out)
        self.assertEqual(truth[-1]["down_m"], 0.0)
        self.assertLess(math.hypot(truth[-1]["north_m"], truth[-1]["east_m"]), 1.0)


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
