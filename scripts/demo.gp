# Draws demo/holdlerp-demo.png from the text files the demo patch wrote;
# run by scripts/demo.sh inside the output folder.
#   osc.dat:    one oscillator period, 512 samples + the first of the next,
#               columns h = 0, 0.5, 1
#   reader.dat: index, then the reader's output for h = 0, 0.5, 1
#   wave.txt:   the table, 8 points and 3 guard points
set terminal pngcairo size 1000,760 font "DejaVu Sans,11" noenhanced
set output "holdlerp-demo.png"
set multiplot layout 2,1 title "holdlerp: hold-fraction interpolation of an 8-point table" font ",13"
set grid lc rgb "#dddddd"
set key outside right top
set yrange [-1.15:1.15]
set style line 1 lc rgb "#6baed6" lw 4
set style line 2 lc rgb "#2ca02c" lw 2
set style line 3 lc rgb "#d62728" lw 2
set style line 4 lc rgb "#000000" pt 7 ps 0.9
set style line 5 lc rgb "#000000" pt 6 ps 0.9

set title "cyclerp~: one period (element 9 repeats element 1 to close the loop)"
set xlabel "phase (cycles)"
set xrange [0:1]
set xtics 0.125
# Element k + 1 of the table is point k of the period, at phase k/8.
plot "osc.dat" using ($0/512):1 with lines ls 1 title "h = 0", \
     "" using ($0/512):2 with lines ls 2 title "h = 0.5", \
     "" using ($0/512):3 with lines ls 3 title "h = 1", \
     "wave.txt" every ::1::9 using (($0)/8):1 with points ls 4 title "table points 1 to 9"

set title "seeklerp~: a ramp of indices past both ends (clamped below 1 and from 9 on)"
set xlabel "index (points)"
set xrange [-2:12]
set xtics 1
set arrow 1 from 1, graph 0 to 1, graph 1 nohead dt 2 lc rgb "#888888"
set arrow 2 from 9, graph 0 to 9, graph 1 nohead dt 2 lc rgb "#888888"
plot "reader.dat" using 1:2 with lines ls 1 title "h = 0", \
     "" using 1:3 with lines ls 2 title "h = 0.5", \
     "" using 1:4 with lines ls 3 title "h = 1", \
     "wave.txt" every ::1::9 using ($0 + 1):1 with points ls 4 title "elements read", \
     "wave.txt" every 10 using ($0 * 10):1 with points ls 5 title "never read"
unset multiplot
